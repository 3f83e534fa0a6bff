#include "core/MySqlWriter.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "daemon/Daemon.h"
#include "game/RconWriters.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the signal mask.
    korvex::platform::PrepareProcessSignals();
    korvex::SetCommandLine(argc, argv);
    // The writer kinds that live outside the core.
    korvex::RegisterMySqlWriter();
    korvex::RegisterRconWriters();
    // The inputs beyond standard input, and the file loading of "load".
    korvex::RegisterNetworkInputs();
    korvex::RegisterFileInputs();
    return korvex::RunDaemon();
}
