// The process and file checks of a connected client. Entry points only so
// far: the "check..." commands, InitialQueries and the packet step already
// call them; the checks fill them in.
#include "client/qvClient.h"

#include "client/qvClientPackets.h"

namespace korvex {

void TqvClient::QueryA3D() {}

void TqvClient::QueryProcesses(bool) {}

void TqvClient::QueryCustomSounds(const std::string&) {}

void TqvClient::QueryProcessChecksum() {}

void TqvClient::QueryProcessChecksum_(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void TqvClient::ScanCheats(const TStringArray&, bool, bool) {}

void TqvClient::HandleStatus(TStatusPacket&) {}

void TqvClient::HandleChecksums(TProcessPacket&) {}

void TqvClient::HandleCheatScan(TMessagePacket&) {}

}  // namespace korvex
