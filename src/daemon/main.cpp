#include "daemon/Daemon.h"
#include "daemon/Kinds.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the signal mask.
    korvex::platform::PrepareProcessSignals();
    korvex::SetCommandLine(argc, argv);
    // The writer and input kinds beyond the core's built-in ones, and the
    // file loading of "load".
    korvex::RegisterKinds();
    return korvex::RunDaemon();
}
