// The file input: runs the lines of a file as commands. Settings files load
// through it: "load" runs a blocking one in the caller's thread and answers
// what its lines answered; "load.nb" runs one on a thread of its own, listed
// under the file's name, and its answers go nowhere.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/Reader.h"

namespace korvex {

class TReaderFile : public TReaderConnection {
public:
    // Reads every line of the file at once (a file that cannot be read
    // raises); a blocking input has no thread. Enabled at creation.
    TReaderFile(const std::string& fileName, bool blocking);
    // Writes the collected answers to the caller, when there is one and it
    // is still listed in "input". Call it holding the global command lock.
    ~TReaderFile() override;
    std::string ClassName() const override { return "TReaderFile"; }

    // The next non-empty line; after the last, empty (and the input is done).
    void ReadRaw(std::string& line) override;
    // Collects the answer.
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;
    // With a thread: starts it. Without: runs every line before returning.
    void StartThread() override;
    // Stops reading; the message is "Closing".
    void Close(std::string& message) override;

    // The input whose Writeln gets the collected answers when this one ends.
    void SetCaller(TReader* caller);
    // Every collected answer followed by CRLF.
    std::string Replies();
    bool Done() const { return FDone.load(); }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    TStringArray FLines;
    std::size_t FNext = 0;
    std::mutex FRepliesMutex;
    TStringArray FReplies;
    THandle FCaller = 0;
    std::atomic<bool> FDone{false};
};

// Fills the interpreter's "load" and "load.nb" with file inputs.
void RegisterFileInputs();

}  // namespace korvex
