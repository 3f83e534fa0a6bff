// One connected client program: a leaf of the node "qvServer", created by the
// client listener after the handshake and freed when its connection ends. It
// keeps the client's state in its variables (read-only to commands), answers
// the operators' commands for this client, sends the client its messages and
// queries, handles what the client sends, pings it, runs the client's
// triggers and carries the link to the player the game servers matched to it.
//
// Threads and locks:
// - Everything runs under the global command lock (commands, triggers,
//   scripts, the connection's packet step) except the pinger (Pinger.h, on
//   the one thread that serves every client's pinger): it sends the pings
//   without the global lock, takes the global lock only by try-enter (a busy
//   lock skips the tick) and reads no variable without it. Destruction marks
//   the client as being destroyed and frees the pinger before anything else
//   goes.
// - The client's own lock comes after the global lock and guards the player
//   link, which the setting lookup reads under it.
// - Packets go out through SendPacket: sealed and queued on the connection
//   (qvClientConnection.h), never written on the caller's thread; nothing is
//   sent without a connection, and a connection that is closing raises
//   ESocketError "Disconnecting connection".
// - The connection is reached by handle; it outlives the client object. The
//   client is freed under the global command lock, by its connection's
//   thread or at shutdown by the node's FreeChildren.
//
// Where what is: the object, its commands and settings lookup, triggers,
// messages, ping, the flags mark, the status query and the player link are
// in qvClient.cpp; the screenshot exchange in qvClientShots.cpp (over the
// ScreenShot and ShotFiles units); the checks in qvClientChecks.cpp (over
// ClientCheckCodec). HandlePacket routes image and screenshot packets, status and
// digest answers and the cheat-scan messages (codes 6, 7, 8, 10, 12, 17) to
// them; the "shot", "regulatedshot" and "check..." commands check their
// parameters and call them.
// - The screenshot's pacing timer runs on its own thread and touches the
//   shot only after taking the global lock with EnterUnlessAborted on its
//   stop flag; whoever frees it (completion, a new announcement, a failure,
//   destruction) holds the global lock, and the stop ends the handler's wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Pinger.h"
#include "client/ScreenShot.h"
#include "core/ObjectNode.h"
#include "core/StringPair.h"
#include "core/Triggers.h"
#include "core/Variables.h"
#include "game/GameClient.h"
#include "platform/DateTime.h"

namespace korvex {

class TCustomPacket;
class TGameServer;
class TImagePacket;
class TProcessInfo;
struct TConnTrackerLine;
struct TShotDownloadedFacts;
class TMessagePacket;
class TProcessPacket;
class TQVPacket;
class TReaderQVClient;
class TPinger;
class TStatusPacket;
class TThreadTimer;
class TqvServer;

// No command sets a variable of a client; the daemon's code and scripts write
// them directly. Connection details stay out of "list".
class TqvClientVariables : public TVariable {
public:
    std::string ClassName() const override { return "TqvClientVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
    bool IsVariableListed(const std::string& name) override;
    // "UniqueId" with a value that is no valid unique id deletes the variable.
    void SetPair(const std::string& Name, const std::string& Value) override;
};

// What scripts call a client's variables and settings, and two defaults of
// its lookup: X(constant, a text or a LongInt), in the order scripts are
// given them. The authenticated time is the variable the client stores.
#define KORVEX_QC_CONSTANTS(X)                                                \
    X(QC_NAME, "Name")                                                        \
    X(QC_IDCLIENT, "IdClient")                                                \
    X(QC_IDSERVER, "IdServer")                                                \
    X(QC_IP, "IP")                                                            \
    X(QC_PORT, "Port")                                                        \
    X(QC_SERVERIP, "ServerIP")                                                \
    X(QC_SERVERPORT, "ServerPort")                                            \
    X(QC_WINE, "Wine-mode")                                                   \
    X(QC_GAMEACTIVE, "GameActive")                                            \
    X(QC_GAMERUNNING, "GameRunning")                                          \
    X(QC_GAMETYPE, "GameType")                                                \
    X(QC_SYSTEMID, "SystemId")                                                \
    X(QC_ONSYSTEMID, "OnSystemId")                                            \
    X(QC_ONAUTHED, "OnAuthed")                                                \
    X(QC_ONUNAUTHED, "OnUnauthed")                                            \
    X(QC_UNIQUEID, "UniqueId")                                                \
    X(QC_ONCONNECT, "OnConnect")                                              \
    X(QC_ONDISCONNECT, "OnDisconnect")                                        \
    X(QC_ONVERSION, "OnVersion")                                              \
    X(QC_AUTH_TIME, "AuthTime")                                               \
    X(QC_TIME_AUTHED, "TimeAuthed")                                           \
    X(QC_UNAUTH_TIME, "UnauthTime")                                           \
    X(QC_AUTH_SERVER, "AuthServer")                                           \
    X(QC_AUTH_SERVERADDR, "AuthServerAddr")                                   \
    X(QC_AUTH_NAME, "AuthName")                                               \
    X(QC_PINGINTERVAL, "PingInterval")                                        \
    X(QC_DEFAULT_PINGINTERVAL, client_setting::PingInterval.Fallback.Number)  \
    X(QC_MAXPING, "MaxPing")                                                  \
    X(QC_DEFAULT_MAXPING, client_setting::MaxPing.Fallback.Number)            \
    X(QC_ONMAXPING, "OnMaxPing")                                              \
    X(QC_LASTPING, "Ping")                                                    \
    X(QC_ONCONNTRACKERUNAVAILABLE, "OnConnTrackerUnavailable")                \
    X(QC_SHOT_CAPTURED, "ShotsCaptured")                                      \
    X(QC_SHOT_DOWNLOADED, "ShotsDownloaded")                                  \
    X(QC_SHOT_CAPTUREMETHOD, "ShotCaptureMethod")                             \
    X(QC_SHOT_RATE, "ShotLastTransferRate")                                   \
    X(QC_SHOT_ONCAPTURED, "OnShotCaptured")                                   \
    X(QC_SHOT_ONDOWNLOADED, "OnShotDownloaded")                               \
    X(QC_SHOT_ONTOOSLOW, "OnMinimumRate")                                     \
    X(QC_SHOT_LASTSHOTFILE, "LastShotFile")                                   \
    X(QC_CONN_SERVER, "ConnServer")                                           \
    X(QC_CONN_LOCALADDRESS, "ConnLocalAddress")                               \
    X(QC_CONN_PUBLICADDRESS, "ConnPublicAddress")                             \
    X(QC_CONN_LOCALIP, "ConnLocalIP")                                         \
    X(QC_CONN_PUBLICIP, "ConnPublicIP")                                       \
    X(QC_CONN_LOCALPORT, "ConnLocalPort")                                     \
    X(QC_CONN_PUBLICPORT, "ConnPublicPort")                                   \
    X(QC_CONN_CLIENTTIME, "ConnClientTime")                                   \
    X(QC_CONN_TIME, "ConnTime")                                               \
    X(QC_CONN_USERID, "ConnUserId")                                           \
    X(QC_CONN_TRACKED, "ConnTracked")                                         \
    X(QC_CONN_TRACKER, "ConnTrackerAvailable")                                \
    X(QC_PROCESSCHECKSUM, "ProcessChecksum")                                  \
    X(QC_FILECHECKSUM, "FileChecksum")                                        \
    X(QC_LEGALPROCESSCHECKSUM, "LegalProcessChecksum")                        \
    X(QC_LEGALFILECHECKSUM, "LegalFileChecksum")                              \
    X(QC_ONILLEGALPROCESSCHECKSUM, "OnIllegalProcessChecksum")                \
    X(QC_ONILLEGALFILECHECKSUM, "OnIllegalFileChecksum")                      \
    X(QC_CHEATNAME, "CheatName")                                              \
    X(QC_CHEATTYPE, "CheatType")                                              \
    X(QC_TIME_CONNECTED, "TimeConnected")                                     \
    X(QC_VERSIONSTR, "VersionString")                                         \
    X(QC_VERSION, "Version")                                                  \
    X(QC_CUSTOMDLL, "CustomDLLs")                                             \
    X(QC_PRECACHEPOSSIBLE, "PrecachePossible")                                \
    X(QC_CUSTOMFILES, "CustomFiles")                                          \
    X(QC_ONCUSTOMFILES, "OnCustomFiles")                                      \
    X(QC_ONILLEGALFILE, "OnIllegalFile")                                      \
    X(QC_ILLEGALFILE, "FoundIllegalFile")                                     \
    X(QC_ILLEGALFILESIZE, "FoundIllegalFileSize")                             \
    X(QC_ILLEGALWAVLENGTH, "FoundIllegalWavLength")                           \
    X(QC_ILLEGALFILECHECKSUM, "FoundIllegalFileChecksum")                     \
    X(QC_ILLEGALFILETIME, "FoundIllegalFileTime")                             \
    X(QC_ONILLEGALFILES, "OnIllegalFiles")                                    \
    X(QC_ILLEGALFILES, "FoundIllegalFiles")                                   \
    X(QC_A3D, "a3d")                                                          \
    X(QC_ONA3D, "OnA3D")                                                      \
    X(QC_W9X, "w9x")

#define KORVEX_QC_CONSTANT(name, value) inline constexpr auto name = value;
KORVEX_QC_CONSTANTS(KORVEX_QC_CONSTANT)
#undef KORVEX_QC_CONSTANT
#define KORVEX_QC_ROW(name, value) {#name, value},
inline constexpr TNamedValue kqvClientConstants[] = {KORVEX_QC_CONSTANTS(KORVEX_QC_ROW)};
#undef KORVEX_QC_ROW

// Status query masks.
inline constexpr std::int32_t QUERY_INITIAL = 0xDA7F;
inline constexpr std::int32_t QUERY_STEAMIDS = 0x10001;
inline constexpr std::int32_t QUERY_FLAGS_MARK = 0x2007;
// The GameType field of the flags mark's query.
inline constexpr std::int32_t QUERY_FLAGS_MARK_GAMETYPE = 67;

class TqvClient : public TClientSession {
public:
    // Under the global command lock, by the listener, once the handshake is
    // done. Named after the connection; its variables hold the addresses,
    // the time of connection and the version. The pinger is made here and
    // started by InitialQueries.
    explicit TqvClient(TReaderQVClient& connection);
    // Frees the pinger, runs the disconnect event and the "OnDisconnect"
    // trigger, leaves the node and clears the player's side of the link.
    // Under the global command lock.
    ~TqvClient() override;
    std::string ClassName() const override { return "TqvClient"; }
    std::string TypeName() const override { return "qvClient"; }

    // The node's path, ".[", the id and "]": qvServer.[3].
    std::string GetPath() const override;
    // The log is the node's.
    void SetParent(TObjectNode* parent) override;
    // The display name ("Name", "IdServer", "IP" or "IdClient"), a blank and
    // the line.
    void Writeln(const std::string& line, int messageType) override;
    std::string Settings() override { return {}; }
    std::string ExtraSettings() override { return {}; }
    std::string Help() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // The client's variable, else the node's.
    std::string GetValue(const std::string& name);
    // A setting or trigger: the client's own variable, then (while linked)
    // the player's game server's, then the node's, then (while linked) the
    // game-server list's, then `def`.
    std::string ConfigString(const std::string& name, const std::string& def);
    // The same as an integer; a value that is no number gives `def`.
    std::int32_t ConfigInteger(const std::string& name, std::int32_t def);
    // The lookup of a setting of the table (client/ClientSettings.h), with
    // its value where none is set as `def`.
    std::string ConfigString(const TSetting& setting);
    std::int32_t ConfigInteger(const TSetting& setting);
    // Runs a trigger's command text with %date, %time, %player, %server and
    // %client filled in, in a fresh environment; a failure is logged.
    void RunTrigger(const std::string& text);
    // The same with the trigger's own placeholders ("%rate", ...) filled in
    // the same pass.
    void RunTrigger(const std::string& text, TPlaceholders own);

    // The node that holds the client, else the global one.
    TqvServer* qvServer() const;
    TReaderQVClient* Connection() const;
    void SendPacket(TCustomPacket& packet);
    // Ends the connection (the client is freed when it has ended).
    void Drop();

    // Messages to the client program.
    void Write(const std::string& line) override;
    void SetTitle(const std::string& title);
    void RequestDisconnect();
    void RequestToDownloadVersion(std::int32_t version);
    void SendBannerURL(const std::string& url);
    void SendInfo(std::int32_t line, const std::string& message, const std::string& url, const std::string& tip);
    // The whole file as the banner; an empty name clears the banner. A file
    // that cannot be read raises EInOutError.
    void SendBanner(const std::string& fileName);

    // The status query with these bits.
    void QueryStatus(std::int32_t flags);
    void QuerySteamIDs() { QueryStatus(QUERY_STEAMIDS); }
    // Records whether the game runs; a game that starts (of an unknown
    // game, Half-Life or Source) is asked for its Steam ids.
    void SetGameRunning(bool running);

    // The player link (TClientSession).
    bool IsAuthed() const { return GameClient() != nullptr; }
    // The linked player's server; without a link the server at the address
    // "ConnServer" names; else none.
    TGameServer* GetGameServer();
    // Logs the link and takes the player's name; none clears the link.
    void SetGameClient(TGameClient* player) override;
    bool MatchesPlayerName(const std::string& name) override;
    void Authenticate(TGameClient* player) override;
    void Unauthenticate() override;
    bool IsConnected() override;
    // The time linked so far (a date-time span), for the regulated shots.
    platform::TDateTime AuthTimeSum() const { return FAuthTimeSum; }

    // Entry points of the connection's packet step (on its thread, under the
    // global lock): every packet the client sends, and the flags mark.
    void HandlePacket(TCustomPacket& packet);
    void HandleMessage(TMessagePacket& packet);
    void SetFlagsMark(bool value);
    // Once, after the client joined "qvServer" (its connect trigger has
    // run): starts the pinger and sends the first queries.
    void InitialQueries();

    // Sends a ping unless one is outstanding. Any thread.
    void SendPing();

    bool Destroying() const { return FDestroying.load(); }
    std::uint32_t FlagsMark() const { return FFlagsMark.load(); }
    platform::TDateTime FlagsMarkTime() const { return FFlagsMarkTime.load(); }
    // When the mark counts as set since (tests move it back instead of
    // waiting the minutes it takes).
    void SetFlagsMarkTime(platform::TDateTime time) { FFlagsMarkTime = time; }

    // ---- screenshots (qvClientShots.cpp)
    // Asks for a shot while the game runs.
    void RequestScreenshot();
    // Asks for a shot unless the shots per hour of linked time are reached;
    // false without a linked player.
    bool RegulatedScreenshots(double shotsPerHour);
    // Writes the finished shot (only while its completion runs: its event and
    // "OnShotDownloaded"); answers the file's name or what went wrong.
    std::string SaveShot(const std::string& fileName);
    // The next capture method ("ShotQuality").
    std::int32_t GetShotMethod();
    void HandleShotAnnounce(TQVPacket& packet);
    void HandleImage(TImagePacket& packet);
    // The next piece request.
    void RequestChunk();
    // The pacing timer's handler, on its thread: takes the global lock unless
    // the timer is being stopped, then one piece or the minimum-rate watch.
    void ShotTimer(TThreadTimer& timer);
    // The shot being received, or none; its transfer state.
    TScreenShot* Shot() const { return FShot.get(); }
    TShotStatus ShotStatus() const { return FShotStatus; }

    // ---- checks (qvClientChecks.cpp, filled by the check item)
    void QueryA3D();
    void QueryProcesses(bool fullScan);
    void QueryCustomSounds(const std::string& subDirectory);
    void QueryProcessChecksum();
    void QueryProcessChecksum_(std::int32_t fileStart, std::int32_t fileStop, std::int32_t processStart,
                               std::int32_t processStop);
    void ScanCheats(const TStringArray& searchFor, bool fastScan, bool delayedScan);
    void HandleStatus(TStatusPacket& packet);
    void HandleChecksums(TProcessPacket& packet);
    // Messages 6, 7, 8, 10, 12 and 17; logged by HandleMessage afterwards.
    void HandleCheatScan(TMessagePacket& packet);
    // Parts of a status answer: the process list, the custom-file list.
    void ReportProcesses(const std::vector<TProcessInfo>& processes);
    void CheckIllegalFiles(const std::string& text);
    void ClearIllegalFileValues();

private:
    struct TTable;
    bool IsInNode() const;
    std::string DisplayName();
    void RemoteCommand(const std::string& text);
    void PingAnswered(std::int32_t value);
    // The pinger's handlers (Pinger.h), on the pinger thread.
    TPinger::TTick PingTick();
    TPinger::TOutstanding PingOutstanding();
    void PingPastLimit(std::int64_t ageMs, std::int64_t limitMs);
    // Adds the time since "AuthTime" to the sum and stores it in "TimeAuthed".
    void AddAuthTime();

    std::string CmdConnection(const TCall& call);
    std::string CmdDestroy(const TCall& call);
    std::string CmdDisconnect(const TCall& call);
    std::string CmdTitle(const TCall& call);
    std::string CmdWrite(const TCall& call);
    std::string CmdInfo(const TCall& call);
    std::string CmdBanner(const TCall& call);
    std::string CmdBannerUrl(const TCall& call);
    std::string CmdDownloadClient(const TCall& call);
    std::string CmdPlayer(const TCall& call);
    std::string CmdCheckA3D(const TCall& call);
    std::string CmdCheckChecksum(const TCall& call);
    std::string CmdCheckCustomFiles(const TCall& call);
    std::string CmdShot(const TCall& call);
    std::string CmdRegulatedShot(const TCall& call);

    std::atomic<THandle> FConnection{0};
    std::atomic<bool> FDestroying{false};
    std::atomic<std::uint32_t> FFlagsMark{0};  // bit 19 is the mark, the rest random
    std::atomic<platform::TDateTime> FFlagsMarkTime{0};
    platform::TDateTime FAuthTimeSum = 0;

    // The ping: value and steady send time (0: none outstanding) change
    // together under FPingLock, which is a leaf lock.
    std::mutex FPingLock;
    std::int32_t FPingValue = 0;
    std::uint64_t FPingSentMs = 0;
    // "MaxPing" in seconds as last read under the global lock (the pinger's).
    std::int32_t FMaxPingSeconds = 10;
    std::unique_ptr<TPinger> FPinger;

    // The shot being received and its pull (qvClientShots.cpp). The pacing
    // timer's handler touches them only holding the global lock.
    void EndShot();
    void CompleteShot();
    TShotDownloadedFacts ShotDownloadedFacts(std::int32_t rate);
    std::unique_ptr<TScreenShot> FShot;
    TShotStatus FShotStatus = sNone;
    std::unique_ptr<TThreadTimer> FShotTimer;
    TShotPacing FShotPacing;
    std::int32_t FShotSaveCounter = 0;
    std::int32_t FShotMethodIndex = 0;
    bool FInShotDownloaded = false;  // "OnShotDownloaded" is running
    // Requests sent that no announcement has answered yet: a client announces
    // only the shots it was asked for.
    std::uint32_t FShotsRequested = 0;
    // What a client sends of shots unasked is dropped, with one line per kind
    // and connection.
    enum TShotDrop : std::uint8_t { dropAnnouncement = 1, dropPieceWithoutShot = 2, dropPieceUnasked = 4 };
    std::uint8_t FShotDropsLogged = 0;
    void ShotDropped(TShotDrop kind, const std::string& line);

    // The checks (qvClientChecks.cpp).
    void ApplyConnTracker(const TConnTrackerLine& line);
    std::int32_t FRunningAnswers = 0;  // status answers that said whether the game runs
    // Illegal files reported during this connection: name to list line.
    TStringPair FReportedFiles{true};
};

}  // namespace korvex
