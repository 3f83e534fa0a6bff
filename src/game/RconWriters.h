// The rcon writer kinds of the writer list ("gorvin", "velmor", "mohaarcon",
// "jaskel", "lumbra"): each sends log lines through its game's rcon client.
#pragma once

namespace korvex {

// Registers the five kinds with the writer list's factory; the daemon calls it
// once at start-up (calling it again changes nothing).
void RegisterRconWriters();

}  // namespace korvex
