#include "daemon/Daemon.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the signal mask.
    korvex::platform::PrepareProcessSignals();
    korvex::SetCommandLine(argc, argv);
    return korvex::RunDaemon();
}
