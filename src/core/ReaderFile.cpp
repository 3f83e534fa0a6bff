#include "core/ReaderFile.h"

#include <memory>

#include "core/Command.h"
#include "core/Guards.h"
#include "base/CritSection.h"
#include "core/StringFunctions.h"

namespace korvex {

TReaderFile::TReaderFile(const std::string& fileName, bool blocking)
    : TReaderConnection(!blocking), FFileName(Trim(fileName)) {
    FLines = SplitLines(ReadFileToString(FFileName));
    FEnabled = true;
}

TReaderFile::~TReaderFile() {
    KORVEX_ASSERT_COMMAND_LOCK();
    if (!FCaller) return;
    auto* caller = TObject::ResolveAs<TReader>(FCaller);
    TReaderList* inputs = GetReaderList();
    if (!caller || !inputs || !inputs->Has(caller)) return;
    const std::string replies = Replies();
    if (!replies.empty()) caller->Writeln(replies);
}

void TReaderFile::ReadRaw(std::string& line) {
    line.clear();
    while (!FDone && FNext < FLines.size()) {
        const std::string& next = FLines[FNext++];
        if (Trim(next).empty()) continue;
        line = next;
        return;
    }
    FDone = true;
    if (TReaderThread* thread = Thread()) thread->Terminate();
}

void TReaderFile::WriteRaw(const std::string& line) {
    std::lock_guard<std::mutex> lock(FRepliesMutex);
    FReplies.push_back(line);
}

std::string TReaderFile::Info() { return "Config reader, File: \"" + FFileName + "\""; }

std::string TReaderFile::Settings() { return {}; }

void TReaderFile::StartThread() {
    if (TReaderThread* thread = Thread()) {
        if (FDone) thread->Terminate();
        thread->Start();
        return;
    }
    // A disabled input reads nothing: it would never get done.
    while (!FDone && Enabled()) ProcessLine();
}

void TReaderFile::Close(std::string& message) {
    FDone = true;
    if (HasThread()) {
        std::string dropped;
        TReader::Close(dropped);  // its thread ends and frees the input
    }
    message = "Closing";
}

void TReaderFile::SetCaller(TReader* caller) { FCaller = caller ? caller->Handle() : 0; }

std::string TReaderFile::Replies() {
    std::lock_guard<std::mutex> lock(FRepliesMutex);
    std::string text;
    for (const auto& reply : FReplies) text += reply + "\r\n";
    return text;
}

void RegisterFileInputs() {
    TFileLoader loader;
    loader.Blocking = [](const std::string& fileName) {
        TReaderFile file(fileName, true);
        file.StartThread();
        return file.Replies();
    };
    loader.Background = [](const std::string& fileName) {
        auto file = std::make_unique<TReaderFile>(fileName, false);
        file->SetName(fileName);
        TReader* input = file.release();
        // A load of that name is already listed: this one runs unlisted.
        if (TReaderList* inputs = GetReaderList()) inputs->Add(input);
        input->StartThread();
    };
    SetFileLoader(std::move(loader));
}

}  // namespace korvex
