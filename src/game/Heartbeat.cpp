#include "game/Heartbeat.h"

#include "base/CritSection.h"
#include "core/Command.h"
#include "core/Masking.h"
#include "core/Variables.h"
#include "game/GameServer.h"
#include "platform/Http.h"

namespace korvex {

namespace {

bool IsAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// An "ip:port" entry shorter than this is a server with neither set.
constexpr std::size_t kShortestEntry = 3;

}  // namespace

std::string HeartbeatEscape(const std::string& text, bool address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(c) || (address && (c == '.' || c == ':'))) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string HeartbeatServerList(const TStringArray& entries) {
    std::string list;
    for (const auto& entry : entries) {
        if (entry.size() < kShortestEntry) continue;
        if (!list.empty()) list += ',';
        list += entry;
    }
    return list;
}

std::string HeartbeatUrl(const std::string& BaseUrl, const std::string& Name, const std::string& Address,
                         const std::string& servers) {
    return BaseUrl + "?name=" + HeartbeatEscape(Name, false) + "&addr=" + HeartbeatEscape(Address, true) +
           "&servers=" + servers;
}

std::string FetchHeartbeat(const std::string& url) {
    return platform::HttpGet(url, HEARTBEAT_TIMEOUT_MS, HEARTBEAT_USER_AGENT, HEARTBEAT_TOTAL_TIMEOUT_MS,
                             HEARTBEAT_MAX_REPLY);
}

void SendHeartbeat(const std::string& BaseUrl, const std::string& Name, const std::string& Address,
                   std::string& Reply) {
    Reply.clear();
    TStringArray entries;
    {
        TLockHold hold(GlobalCommandLock());
        if (TGameServerList* list = GetGameServerList()) {
            for (int i = 0; i < list->Count(); ++i) {
                TGameServer* server = list->GameServer(i);
                if (!server || !server->Enabled()) continue;
                entries.push_back(server->Variables()->GetPair(GS_IP) + ":" + server->Variables()->GetPair(GS_PORT));
            }
        }
    }
    Reply = FetchHeartbeat(HeartbeatUrl(BaseUrl, Name, Address, HeartbeatServerList(entries)));
    // The master server's text becomes the command's answer.
    NoteOutsideAnswer();
}

void RegisterHeartbeat() {
    SetHeartbeatSender([](const std::string& base, const std::string& name, const std::string& address) {
        std::string reply;
        SendHeartbeat(base, name, address, reply);
        return reply;
    });
}

}  // namespace korvex
