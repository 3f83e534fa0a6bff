#include "client/FtpUploader.h"

#include <chrono>

#include "base/Exceptions.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex {

TFtpUploader* TFtpUploader::Create(const std::string& Host, const std::string& Directory, bool Passive,
                                   const std::string& Password, const std::string& User, int Port,
                                   const TFtpUploaderTimings& timings) {
    auto* uploader = new TFtpUploader(Host, Directory, Passive, Password, User, Port, timings);
    try {
        platform::StartTrackedThread([uploader] {
            try {
                uploader->Execute();
            } catch (const std::exception& e) {
                // Execute guards every step; this is the last word of a thread
                // that could not even do that (out of memory).
                WriteStdOutLine("FTP uploader " + uploader->GetURL() + " ended: " + ExceptionMessage(e));
            }
            delete uploader;
        });
    } catch (...) {
        delete uploader;
        throw;
    }
    return uploader;
}

TFtpUploader::TFtpUploader(const std::string& host, const std::string& directory, bool passive,
                           const std::string& password, const std::string& user, int port,
                           const TFtpUploaderTimings& timings)
    : Host(host),
      Port(port),
      User(user),
      Password(password),
      Directory(directory),
      Passive(passive),
      FTimings(timings),
      FFtp(host, port, user, password, passive, timings.Ftp) {
    FFtp.SetStop(platform::WorkerStopFlag());
}

TFtpUploader::~TFtpUploader() = default;

void TFtpUploader::AddFile(const std::string& LocalName, const std::string& RemoteName) {
    if (LocalName.empty() || RemoteName.empty()) return;
    std::string remote = RemoteName;
    for (char& c : remote)
        if (c == '\\') c = '/';
    std::lock_guard<std::mutex> lock(FQueueLock);
    FQueue.push_back(FixDelimiter(LocalName));
    FQueue.push_back(std::move(remote));
}

bool TFtpUploader::NextFile(std::string& LocalName, std::string& RemoteName) {
    std::lock_guard<std::mutex> lock(FQueueLock);
    LocalName.clear();
    RemoteName.clear();
    if (FQueue.size() < 2) return false;
    LocalName = std::move(FQueue[0]);
    RemoteName = std::move(FQueue[1]);
    FQueue.erase(FQueue.begin(), FQueue.begin() + 2);
    return true;
}

void TFtpUploader::DoLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLogLock);
    if (FOnLog) FOnLog(line);
}

void TFtpUploader::SetOnLog(TLogHandler handler) {
    std::lock_guard<std::mutex> lock(FLogLock);
    FOnLog = std::move(handler);
}

void TFtpUploader::Terminate() {
    std::lock_guard<std::mutex> lock(FStateLock);
    FTerminated = true;
    FWake.notify_all();
}

bool TFtpUploader::Terminated() {
    std::lock_guard<std::mutex> lock(FStateLock);
    return FTerminated;
}

void TFtpUploader::Sleep(int ms) {
    std::unique_lock<std::mutex> lock(FStateLock);
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FTerminated; });
}

std::string TFtpUploader::GetURL() const {
    return "ftp://" + User + "@" + Host + ":" + std::to_string(Port) + "/" + Directory;
}

TStringArray TFtpUploader::RemoteParts(const std::string& RemoteName) const {
    return SplitOutsideQuotes(Directory + RemoteName, '/', '"');
}

void TFtpUploader::UploadFile(const std::string& url, const std::string& local, const std::string& remote) {
    const TStringArray parts = RemoteParts(remote);
    FFtp.ChangeDir("/");
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        try {
            FFtp.MakeDir(parts[i]);
        } catch (const platform::EFtpError&) {
            // An existing directory refuses to be made again; the CWD below
            // reports a directory that is really missing. A server that
            // closed meanwhile is an error of its own.
            if (!FFtp.Connected()) throw;
        }
        FFtp.ChangeDir(parts[i]);
    }
    if (parts.empty()) return;  // nothing but slashes: no file name is left to store under
    try {
        FFtp.Store(local, parts.back());
        DoLog("File uploaded " + url + remote);
    } catch (const std::exception& e) {
        DoLog("FTPError: " + ExceptionMessage(e) + " while uploading file " + url + remote);
    }
}

void TFtpUploader::Execute() {
    const std::string url = GetURL();
    while (!Terminated()) {
        std::string local, remote;
        bool pending = NextFile(local, remote);
        while (pending) {
            try {
                if (!FFtp.Connected()) {
                    FFtp.Connect();
                    if (FFtp.Connected()) DoLog(url + " Connected");
                }
                UploadFile(url, local, remote);
                pending = NextFile(local, remote);
                for (int wait = 0; !pending && wait < FTimings.KeepAliveCount; ++wait) {
                    if (Terminated()) break;
                    Sleep(FTimings.KeepAliveMs);
                    if (Terminated()) break;   // no keep-alive for a thread told to end
                    FFtp.Noop();
                    pending = NextFile(local, remote);
                }
            } catch (const std::exception& e) {
                DoLog("FTPError: " + ExceptionMessage(e) + " on " + url);
                pending = false;  // the file is dropped, never queued again
                Sleep(FTimings.ErrorPauseMs);
            }
        }
        try {
            if (FFtp.Connected()) {
                DoLog(url + " disconnecting");
                FFtp.Disconnect();
            }
        } catch (const std::exception& e) {
            // A server that broke the replies while idle; it is closed already.
            DoLog("FTPError: " + ExceptionMessage(e) + " on " + url);
        }
        if (!Terminated()) Sleep(FTimings.IdlePollMs);
    }
}

}  // namespace korvex
