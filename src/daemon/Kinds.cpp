#include "daemon/Kinds.h"

#include "core/MySqlWriter.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "game/Heartbeat.h"
#include "game/ReaderGorvin.h"
#include "game/RconWriters.h"

namespace korvex {

namespace {

// The client listener: the unit that builds it registers its own record, with
// its factory, and takes its line out of here.
void RegisterKindsToCome() {
    RegisterReaderKind(PortReaderKind(
        "qvserver qv qvs", "TReaderQVServer", {"add <name> qvServer <port>[ip]", "Add listener for qvServer connection", 60},
        {}, {{"allqvserver allqvs", {"allQVServer", "Return all qvServer connection listeners", 50}, "qvserver"},
             {"allqvclient allqvc", {"allQVClient", "Return all qvClient connections", 60}, "qvclient"}}));
}

}  // namespace

void RegisterKinds() {
    RegisterKindsToCome();
    RegisterMySqlWriter();
    RegisterRconWriters();
    RegisterNetworkInputs();
    RegisterFileInputs();
    RegisterRconInputs();
    RegisterHeartbeat();
}

}  // namespace korvex
