#include "daemon/Kinds.h"

#include "core/MySqlWriter.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "game/RconWriters.h"

namespace korvex {

namespace {

// "add <name> <kind> <port> [bind address]".
TReaderKind PortKindFacts(const char* words, const char* className, THelpRow help,
                          std::vector<TReaderSelection> selections = {}) {
    TReaderKind kind;
    kind.Words = words;
    kind.ClassName = className;
    kind.MinParams = 3;
    kind.MaxParams = 4;
    kind.Help = std::move(help);
    kind.Selections = std::move(selections);
    return kind;
}

// The emulated rcon inputs and the client listener: the unit that builds one
// registers its own record, with its factory, and takes its line out of here.
void RegisterKindsToCome() {
    RegisterReaderKind(PortKindFacts("gorvin", "TReaderGorvin",
                                     {"add <name> gorvin <port> [ip]", "Add half-life rcon port listener", 40},
                                     {{"allrcon", {"allRcon", "Return all rcon inputs", 70}, "rcon"},
                                      {"allgorvin", {"allGorvin", "Return all half-life rcon inputs", 80}, "gorvin"}}));
    RegisterReaderKind(PortKindFacts("dastri", "TReaderGorvin",
                                     {"add <name> dastri <port> [ip]", "Add half-life 2 rcon port listener", 50}));
    RegisterReaderKind(PortKindFacts(
        "qvserver qv qvs", "TReaderQVServer", {"add <name> qvServer <port>[ip]", "Add listener for qvServer connection", 60},
        {{"allqvserver allqvs", {"allQVServer", "Return all qvServer connection listeners", 50}, "qvserver"},
         {"allqvclient allqvc", {"allQVClient", "Return all qvClient connections", 60}, "qvclient"}}));
}

}  // namespace

void RegisterKinds() {
    RegisterKindsToCome();
    RegisterMySqlWriter();
    RegisterRconWriters();
    RegisterNetworkInputs();
    RegisterFileInputs();
}

}  // namespace korvex
