// The settings a connected client reads through its lookup (the client, the
// linked player's game server, the node "qvServer", the game-server list),
// each once: X(name, the node's value at its creation, the value where none
// is set). The node's rows keep the order its variables are listed and saved
// in. A shot's packet size and upload rate have both levels: the node starts
// with 1400 and 3000, a lookup that finds nothing answers 128 and 1024. An
// announced shot above "ShotMaximumSize" is refused before anything is kept,
// and so is one that would take the shots being received, over every client,
// past "ShotMaximumMemory" bytes.
#pragma once

#include "core/SettingTable.h"

namespace korvex {

#define KORVEX_CLIENT_SETTINGS(X)                          \
    X(OnConnect, {}, "")                                   \
    X(OnDisconnect, {}, "")                                \
    X(OnVersion, {}, "")                                   \
    X(OnSystemId, {}, "")                                  \
    X(OnAuthed, {}, "")                                    \
    X(OnUnauthed, {}, "")                                  \
    X(PingInterval, {}, 10)                                \
    X(MaxPing, {}, 10)                                     \
    X(OnMaxPing, {}, "")                                   \
    X(ShotPacketSize, 1400, 128)                           \
    X(ShotWidth, 9999, {})                                 \
    X(ShotHeight, 9999, {})                                \
    X(ShotCompression, 25, {})                             \
    X(ShotUploadRate, 3000, 1024)                          \
    X(ShotMinimumRate, {}, 256)                            \
    X(ShotMaximumSize, {}, 64 << 20)                       \
    X(ShotMaximumMemory, {}, 256 << 20)                    \
    X(ShotQuality, {}, "Lagless Still Immobile Cycle")     \
    X(OnShotCaptured, {}, "")                              \
    X(OnMinimumRate, {}, "")                               \
    X(OnShotDownloaded, {}, "")                            \
    X(OnA3D, {}, "")                                       \
    X(OnConnTrackerUnavailable, {}, "")                    \
    X(OnIllegalFile, {}, "")                               \
    X(OnIllegalFiles, {}, "")                              \
    X(OnCustomFiles, {}, "")                               \
    X(LegalProcessChecksum, {}, "")                        \
    X(OnIllegalProcessChecksum, {}, "")                    \
    X(LegalFileChecksum, {}, "")                           \
    X(OnIllegalFileChecksum, {}, "")

namespace client_setting {
#define KORVEX_CLIENT_SETTING(name, initial, fallback) \
    inline constexpr TSetting name = {.Name = #name, .Initial = initial, .Fallback = fallback};
KORVEX_CLIENT_SETTINGS(KORVEX_CLIENT_SETTING)
#undef KORVEX_CLIENT_SETTING
}  // namespace client_setting

#define KORVEX_CLIENT_SETTING_ROW(name, initial, fallback) client_setting::name,
inline constexpr TSetting kClientSettings[] = {KORVEX_CLIENT_SETTINGS(KORVEX_CLIENT_SETTING_ROW)};
static_assert(SettingsWellFormed(kClientSettings));
#undef KORVEX_CLIENT_SETTING_ROW

}  // namespace korvex
