// Every writer and input kind of the daemon, registered once at start-up by
// the units that build them; and the heartbeat's sender.
#pragma once

namespace korvex {

// Call before any command runs; calling it again changes nothing.
void RegisterKinds();

}  // namespace korvex
