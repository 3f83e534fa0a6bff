// The upload thread of one FTP destination and its queue of files. Commands,
// triggers and scripts queue files (AddFile, under the global command lock);
// the thread connects when a file waits, creates the directories, stores the
// file, keeps the connection for up to 48 keep-alives 5 s apart and then
// lets it go; an idle destination looks at its queue every 3 s.
//
// Lifetime: Create starts the thread, which frees the uploader when it ends.
// It ends only after Terminate, which also ends its sleeps at once; the
// owner calls SetOnLog({}) and Terminate and never touches the uploader
// again. Neither waits for the thread: the FTP exchange in progress (bounded
// by the client's time-outs) and the files already taken still finish, unless
// shutdown asks the worker threads to stop (platform::RequestWorkerStop),
// which ends the exchange within one of the client's waits.
//
// Locks: the queue has its own lock, the log handler another, and the
// thread takes no other; DoLog holds the handler's lock while the handler
// runs, so once SetOnLog returns, the old handler is not running and never
// will again.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/StringFunctions.h"
#include "platform/Ftp.h"

namespace korvex {

// The pauses of the thread; tests shorten what they do not watch.
struct TFtpUploaderTimings {
    int KeepAliveMs = 5000;   // between keep-alives after the last file
    int KeepAliveCount = 48;  // keep-alives before the connection is let go
    int ErrorPauseMs = 5000;  // after a failed connection, directory change or keep-alive
    int IdlePollMs = 3000;    // between looks at an empty queue
    platform::FtpTimeouts Ftp;
};

class TFtpUploader {
public:
    using TLogHandler = std::function<void(const std::string& line)>;

    // Starts the thread at once.
    static TFtpUploader* Create(const std::string& Host, const std::string& Directory, bool Passive,
                                const std::string& Password, const std::string& User, int Port,
                                const TFtpUploaderTimings& timings = {});
    TFtpUploader(const TFtpUploader&) = delete;
    TFtpUploader& operator=(const TFtpUploader&) = delete;

    // Queues a file; the remote name's backslashes become slashes and the
    // local name is made a path of ours (FixDelimiter). Nothing when a name
    // is empty.
    void AddFile(const std::string& LocalName, const std::string& RemoteName);
    // Takes the oldest file off the queue; false (names empty) when none waits.
    bool NextFile(std::string& LocalName, std::string& RemoteName);
    void DoLog(const std::string& line);
    void SetOnLog(TLogHandler handler);
    // Asks the thread to end; the uploader may be gone as soon as this returns.
    void Terminate();

    // "ftp://user@host:port/directory", never the password.
    std::string GetURL() const;
    // Directory followed directly by the remote name, split at slashes
    // (outside double quotes), empty parts dropped: the directories below
    // the server's root, then the file name.
    TStringArray RemoteParts(const std::string& RemoteName) const;

    const std::string Host;
    const int Port;
    const std::string User;
    const std::string Password;
    const std::string Directory;
    const bool Passive;

private:
    TFtpUploader(const std::string& host, const std::string& directory, bool passive, const std::string& password,
                 const std::string& user, int port, const TFtpUploaderTimings& timings);
    ~TFtpUploader();

    void Execute();
    // One file on the open connection: directories, then the store; a store
    // error is logged here, everything else is raised.
    void UploadFile(const std::string& url, const std::string& local, const std::string& remote);
    bool Terminated();
    // Sleeps ms or until Terminate, whichever comes first.
    void Sleep(int ms);

    TFtpUploaderTimings FTimings;
    platform::FtpClient FFtp;

    std::mutex FQueueLock;
    std::deque<std::string> FQueue;  // local name, remote name, local name, ...

    std::mutex FLogLock;
    TLogHandler FOnLog;

    std::mutex FStateLock;
    std::condition_variable FWake;
    bool FTerminated = false;
};

}  // namespace korvex
