#include "daemon/Kinds.h"

#include "client/ReaderQVServer.h"
#include "core/MySqlWriter.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "game/Heartbeat.h"
#include "game/ReaderGorvin.h"
#include "game/RconWriters.h"

namespace korvex {

void RegisterKinds() {
    RegisterMySqlWriter();
    RegisterRconWriters();
    RegisterNetworkInputs();
    RegisterFileInputs();
    RegisterRconInputs();
    RegisterClientInputs();
    RegisterHeartbeat();
}

}  // namespace korvex
