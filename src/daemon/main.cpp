#include "core/MySqlWriter.h"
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
    return korvex::RunDaemon();
}
