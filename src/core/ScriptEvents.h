// The events that scripts can react to, one row each. Game, client and timer
// code raise them here without knowing scripting; the script list registers
// itself as the sink at start-up. Until then (and after it unregisters) every
// event does nothing. Raisers hold the global command lock.
//
// KORVEX_SCRIPT_EVENTS(X) holds the rows; everything about an event comes
// from its row: the enumerator, the sink's entry point (below), the script
// procedure's name and the parameter list its export check wants, the list's
// dispatch to every loaded script and the dispatcher bound for scripts
// (scripting/ScriptEventTable, which checks each row's script parameters
// against its C++ ones at compile time).
//
//   X(Event, Procedure, Reach, Parameters, Outside, C++ types...)
//     Event       the TScriptEvent enumerator
//     Procedure   the script procedure as declared; exported upper-cased; also
//                 the name of the sink's entry point and of the dispatcher
//     Reach       Own: called by the one script it belongs to, not through
//                 the sink; All: through the sink to every loaded script;
//                 Bound: as All, and its dispatcher is a method of
//                 TScriptList for scripts
//     Parameters  the procedure's parameter list as a declaration writes it
//     Outside     OutsideArguments(i, ...): the arguments (0 the first)
//                 that carry text from outside the daemon, a client
//                 program's; scripts receive them cleaned, as the daemon
//                 stores such text, so that put into a command line or a log
//                 line they stay one value on one line
//     C++ types   what the raiser passes, one per script parameter: objects
//                 as TObject* (the sink knows their classes), Integer as
//                 std::int32_t, Cardinal as std::uint32_t, a String as
//                 const std::string&, a var String as std::string&
//
// The rows come in the order of the dispatchers' declarations for scripts.
// Objects are the live host objects; texts are passed as the raiser has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/TObject.h"

namespace korvex {

// The Outside column: a bit per argument.
template <class... I>
constexpr std::uint32_t OutsideArguments(I... argument) {
    return (0u | ... | (1u << argument));
}

// Not outside text: objects, numbers, and the texts the daemon makes itself
// (the digests, the file date, the peer's address). Nor the password and the
// command of OnRconCommand: a request to the script's own rcon port, which the
// script checks and runs as an operator's, as the rcon input runs its
// commands; cleaned, it would no longer be what was asked.
#define KORVEX_SCRIPT_EVENTS(X)                                                                                       \
    X(Initialization, Initialization, Own, "", OutsideArguments())                                                    \
    X(Finalization, Finalization, Own, "", OutsideArguments())                                                        \
    X(ClientConnected, OnClientConnected, Bound, "Client : TqvClient", OutsideArguments(), TObject*)                  \
    X(ClientDisconnected, OnClientDisconnected, Bound, "Client : TqvClient", OutsideArguments(), TObject*)            \
    X(ClientSystemId, OnClientSystemId, Bound, "Client : TqvClient; SystemID : String",                               \
      OutsideArguments(1) /* as "SystemId" holds it */, TObject*, const std::string&)                                 \
    X(ClientAuthed, OnClientAuthed, Bound, "Client : TqvClient; Player : TGameClient; Server : TGameServer",          \
      OutsideArguments(), TObject*, TObject*, TObject*)                                                               \
    X(ClientUnauthed, OnClientUnauthed, Bound, "Client : TqvClient; Player : TGameClient; Server : TGameServer",      \
      OutsideArguments(), TObject*, TObject*, TObject*)                                                               \
    X(ClientVersion, OnClientVersion, Bound, "Client : TqvClient; Version : String",                                  \
      OutsideArguments(1) /* as "VersionString" */, TObject*, const std::string&)                                     \
    X(ClientMaxPing, OnClientMaxPing, Bound, "Client : TqvClient; Ping, MaxPing : Integer", OutsideArguments(),      \
      TObject*, std::int32_t, std::int32_t)                                                                           \
    X(ClientConnTrackUnavailable, OnClientConnTrackUnavailable, Bound, "Client : TqvClient", OutsideArguments(),     \
      TObject*)                                                                                                       \
    X(ClientShotCaptured, OnClientShotCaptured, Bound, "Client : TqvClient; Shotinfo : TScreenShot",                  \
      OutsideArguments(), TObject*, TObject*)                                                                         \
    X(ClientShotDownloaded, OnClientShotDownloaded, Bound,                                                            \
      "Client : TqvClient; Shotinfo : TScreenShot; Rate : Integer", OutsideArguments(), TObject*, TObject*,           \
      std::int32_t)                                                                                                   \
    X(ClientShotDownloadTooSlow, OnClientShotDownloadTooSlow, Bound, "Client : TqvClient; Rate : Integer",            \
      OutsideArguments(), TObject*, std::int32_t)                                                                     \
    X(ClientIllegalFile, OnClientIllegalFile, Bound,                                                                  \
      "Client : TqvClient; FileName : String; FileSize, WavLength : Integer; FileChecksum : String; FileDate : "      \
      "String",                                                                                                       \
      OutsideArguments(1, 4) /* as "FoundIllegalFile" and "FoundIllegalFileChecksum" */, TObject*,                    \
      const std::string&, std::int32_t, std::int32_t, const std::string&, const std::string&)                         \
    X(ClientA3D, OnClientA3D, Bound, "Client : TqvClient", OutsideArguments(), TObject*)                              \
    X(ClientFileChecksum, OnClientFileChecksum, Bound, "Client : TqvClient; Checksum : String", OutsideArguments(),   \
      TObject*, const std::string&)                                                                                   \
    X(ClientProcessChecksum, OnClientProcessChecksum, Bound, "Client : TqvClient; Checksum : String",                 \
      OutsideArguments(), TObject*, const std::string&)                                                               \
    X(PlayerAuthed, OnPlayerAuthed, Bound, "Client : TqvClient; Player : TGameClient; Server : TGameServer",          \
      OutsideArguments(), TObject*, TObject*, TObject*)                                                               \
    X(PlayerUnauthed, OnPlayerUnauthed, Bound, "Client : TqvClient; Player : TGameClient; Server : TGameServer",      \
      OutsideArguments(), TObject*, TObject*, TObject*)                                                               \
    X(GameServerStatus, OnGameServerStatus, Bound, "Server : TGameServer", OutsideArguments(), TObject*)             \
    X(ProcessFound, OnProcessFound, Bound,                                                                            \
      "Client : TqvClient; Index : Integer; Count : integer; Name : String; Size : Cardinal; Flags : Integer",        \
      OutsideArguments(3) /* the process's name */, TObject*, std::int32_t, std::int32_t, const std::string&,         \
      std::uint32_t, std::int32_t)                                                                                    \
    X(CheatScan, OnCheatScan, Bound, "Client : TqvClient; Result : Integer", OutsideArguments(), TObject*,           \
      std::int32_t)                                                                                                   \
    /* Every script sees the reply the earlier ones left. */                                                         \
    X(ClientRconCommand, OnClientRconCommand, All,                                                                    \
      "Client : TqvClient; Command : String; var Reply : String; Rest : String",                                      \
      OutsideArguments(1, 3) /* the client's command and the rest of its text */, TObject*, const std::string&,       \
      std::string&, const std::string&)                                                                               \
    X(Timer, OnTimer, Own, "Timer : TThreadTimer", OutsideArguments(), TObject*)                                      \
    X(RconCommand, OnRconCommand, Own,                                                                                \
      "Sender : TObject; Password : String; Command : String; PeerIp : String; PeerPort : Integer; var Reply : "      \
      "String",                                                                                                       \
      OutsideArguments(), TObject*, const std::string&, const std::string&, const std::string&, std::int32_t,         \
      std::string&)

#define KORVEX_SCRIPT_EVENT_ENUMERATOR(event, ...) event,
enum class TScriptEvent : std::uint8_t { KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_EVENT_ENUMERATOR) };
#undef KORVEX_SCRIPT_EVENT_ENUMERATOR

#define KORVEX_SCRIPT_EVENT_ONE(...) +1
inline constexpr std::size_t kScriptEventCount = 0 KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_EVENT_ONE);
#undef KORVEX_SCRIPT_EVENT_ONE

// The C++ parameters of an event, as a function type.
template <TScriptEvent E>
struct TScriptEventSignature;
#define KORVEX_SCRIPT_EVENT_SIGNATURE(event, procedure, reach, parameters, outside, ...) \
    template <>                                                                            \
    struct TScriptEventSignature<TScriptEvent::event> {                                    \
        using Type = void(__VA_ARGS__);                                                    \
    };
KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_EVENT_SIGNATURE)
#undef KORVEX_SCRIPT_EVENT_SIGNATURE

// The rows that go through the sink to every script (All and Bound), each as
// KORVEX_SCRIPT_SINK_ROW(event, procedure, C++ types...), and the Bound ones
// as KORVEX_SCRIPT_BOUND_ROW(event, procedure): the user defines the row
// macro, expands the rows, and undefines it again.
#define KORVEX_SCRIPT_SINK_ROWS() KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_SINK_PICK)
#define KORVEX_SCRIPT_SINK_PICK(event, procedure, reach, parameters, outside, ...) \
    KORVEX_SCRIPT_SINK_PICK_##reach(event, procedure, __VA_ARGS__)
#define KORVEX_SCRIPT_SINK_PICK_Own(...)
#define KORVEX_SCRIPT_SINK_PICK_All(...) KORVEX_SCRIPT_SINK_ROW(__VA_ARGS__)
#define KORVEX_SCRIPT_SINK_PICK_Bound(...) KORVEX_SCRIPT_SINK_ROW(__VA_ARGS__)
#define KORVEX_SCRIPT_BOUND_ROWS() KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_BOUND_PICK)
#define KORVEX_SCRIPT_BOUND_PICK(event, procedure, reach, ...) KORVEX_SCRIPT_BOUND_PICK_##reach(event, procedure)
#define KORVEX_SCRIPT_BOUND_PICK_Own(...)
#define KORVEX_SCRIPT_BOUND_PICK_All(...)
#define KORVEX_SCRIPT_BOUND_PICK_Bound(...) KORVEX_SCRIPT_BOUND_ROW(__VA_ARGS__)

// The sink: an entry point for each event that goes to every script.
class TScriptEvents {
public:
    virtual ~TScriptEvents() = default;

#define KORVEX_SCRIPT_SINK_ROW(event, procedure, ...) virtual void procedure(__VA_ARGS__) {}
    KORVEX_SCRIPT_SINK_ROWS()
#undef KORVEX_SCRIPT_SINK_ROW
};

// The registered sink, or one that does nothing.
TScriptEvents& ScriptEvents();
// Registers the sink (none: back to doing nothing). The sink must outlive its
// registration.
void SetScriptEvents(TScriptEvents* sink);

}  // namespace korvex
