// The daemon's main program: the global roots, the start-up commands of the
// command line, the console, the main loop that waits for the terminate flag,
// and the ordered shutdown.
#pragma once

#include "core/StringFunctions.h"

namespace korvex {

// The command-line arguments joined with blanks, every "+" a command
// separator like ";", split outside double quotes; each piece trimmed and
// stripped of its double quotes.
TStringArray BuildStartupCommands(const TStringArray& args);

// Creates the global roots, in the order the other units expect them.
void CreateRoots();
// Returns once "shutdown" (or a signal) set the terminate flag.
void RunMainLoop();
// Tells every input, frees the roots' children and then the roots.
void Shutdown();

// The whole program after SetCommandLine; answers the exit code.
int RunDaemon();

}  // namespace korvex
