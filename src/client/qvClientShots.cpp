// The screenshot operations of a connected client. Entry points only so far:
// the commands "shot" and "regulatedshot" and the packet step already call
// them; the screenshot exchange fills them in.
#include "client/qvClient.h"

#include "client/qvClientPackets.h"

namespace korvex {

void TqvClient::RequestScreenshot() {}

bool TqvClient::RegulatedScreenshots(double) { return false; }

std::string TqvClient::SaveShot(const std::string&) { return "No shot available"; }

void TqvClient::HandleShotAnnounce(TQVPacket&) {}

void TqvClient::HandleImage(TImagePacket&) {}

}  // namespace korvex
