#include "core/Writer.h"

namespace korvex {

TWriterList::TWriterList() = default;
TWriterList::~TWriterList() = default;

void TWriterList::SetPath(const std::string& path) {
    TLockHold hold(FLock);
    FPath = path;
}

void TWriterList::Writeln(const std::string&, int) {}

std::string TWriterList::Info() { return "0 Writer(s):\n"; }

std::string TWriterList::Settings() { return {}; }

std::string TWriterList::Help() { return {}; }

std::string TWriterList::Run(const TStringArray& Cmd, const TStringArray&, const std::string&) {
    if (!Cmd.empty() && InsensitiveCompare(Cmd[0], "self")) return FPath;
    return "unknown Command";
}

}  // namespace korvex
