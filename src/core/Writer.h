// Log outputs. Every log line goes through a writer list, which hands it with
// its message type to each of its writers. The global list is "log"; every
// tree object and every input owns one more, named after its path with ".log".
#pragma once

#include <string>

#include "core/CritSection.h"
#include "core/StringFunctions.h"
#include "core/TObject.h"

namespace korvex {

// Message types carried by every log line.
inline constexpr int MSG_GENERAL = 0;
inline constexpr int MSG_LINE_RECEIVED = 2;
inline constexpr int MSG_LINE_SENT = 3;
inline constexpr int MSG_ERROR = 4;

class TWriterList : public TObject {
public:
    TWriterList();
    ~TWriterList() override;
    std::string ClassName() const override { return "TWriterList"; }

    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& path);

    void Writeln(const std::string& line, int messageType);
    std::string Info();
    std::string Settings();
    std::string Help();
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);

private:
    TCriticalSection FLock;
    std::string FPath;
};

}  // namespace korvex
