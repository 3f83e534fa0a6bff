#include "daemon/Kinds.h"

#include "client/qvClientConnection.h"
#include "core/MySqlWriter.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "game/RconWriters.h"

namespace korvex {

namespace {

// The emulated rcon inputs: the unit that builds one
// registers its own record, with its factory, and takes its line out of here.
void RegisterKindsToCome() {
    RegisterReaderKind(PortReaderKind("gorvin", "TReaderGorvin",
                                      {"add <name> gorvin <port> [ip]", "Add half-life rcon port listener", 40}, {},
                                      {{"allrcon", {"allRcon", "Return all rcon inputs", 70}, "rcon"},
                                       {"allgorvin", {"allGorvin", "Return all half-life rcon inputs", 80}, "gorvin"}}));
    RegisterReaderKind(PortReaderKind("dastri", "TReaderGorvin",
                                      {"add <name> dastri <port> [ip]", "Add half-life 2 rcon port listener", 50}));
}

}  // namespace

void RegisterKinds() {
    RegisterKindsToCome();
    RegisterMySqlWriter();
    RegisterRconWriters();
    RegisterNetworkInputs();
    RegisterFileInputs();
    RegisterClientInputs();
}

}  // namespace korvex
