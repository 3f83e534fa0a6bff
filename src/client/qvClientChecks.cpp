// Process and file checks of a connected client: the queries, the status
// answer bit by bit, the process list, the custom and illegal files, the
// digests and the cheat-scan results.
#include "client/ClientCheckCodec.h"
#include "client/qvClient.h"
#include "client/qvClientPackets.h"
#include "client/qvServer.h"
#include "core/GameTypes.h"
#include "game/Games.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"

namespace korvex {

void TqvClient::QueryA3D() { QueryStatus(qvQuery::A3D); }

void TqvClient::QueryProcesses(bool FullScan) {
    QueryStatus(FullScan ? qvQuery::ProcessesFull : qvQuery::Processes);
}

void TqvClient::QueryCustomSounds(const std::string& SubDirectory) {
    SendPacket(*MakeStatusQuery(qvQuery::CustomSounds, SubDirectory));
}

void TqvClient::QueryProcessChecksum() {
    QueryProcessChecksum_(DefaultChecksumStart, DefaultChecksumStop, DefaultChecksumStart, DefaultChecksumStop);
}

void TqvClient::QueryProcessChecksum_(std::int32_t FileStart, std::int32_t FileStop, std::int32_t ProcessStart,
                                       std::int32_t ProcessStop) {
    QueryStatus(qvQuery::ProcessChecksum);
    SendPacket(*MakeChecksumQuery(FileStart, FileStop, ProcessStart, ProcessStop));
}

void TqvClient::ScanCheats(const TStringArray& SearchFor, bool FastScan, bool /*DelayedScan: the client has none*/) {
    SendPacket(*MakeCheatScan(SearchFor, FastScan));
}


void TqvClient::HandleStatus(TStatusPacket& p) {
    const TStatusAnswer a = ReadStatusAnswer(p);
    TVariable& vars = *Variables();
    if (a.GameRunning) {
        const bool old = vars.VarBoolean(session_var::GameRunning);
        SetGameRunning(*a.GameRunning);
        if (old && !*a.GameRunning) vars.SetVarBoolean("PrecachePossible", false);
        if (FRunningAnswers == 0) vars.SetVarBoolean("PrecachePossible", *a.GameRunning);
        ++FRunningAnswers;
    }
    if (a.GameActive) vars.SetVarBoolean("GameActive", *a.GameActive);
    if (a.ClientId && *a.ClientId != vars.GetPair(session_var::IdClient)) {
        vars.SetPair(session_var::IdClient, *a.ClientId);
        Writeln("Client side GameId is " + *a.ClientId, MSG_CLIENT_STATUS);
    }
    if (a.A3D) {
        vars.SetVarBoolean("a3d", *a.A3D);
        if (*a.A3D) {
            Writeln("Running A3D", MSG_CLIENT_STATUS);
            RunTrigger(ConfigString(client_setting::OnA3D));
        }
    }
    if (a.Wine) {
        vars.SetVarBoolean("Wine-mode", *a.Wine);
        if (*a.Wine) Writeln("Running on WINE mode", MSG_CLIENT_STATUS);
    }
    if (a.W9x) {
        vars.SetVarBoolean("w9x", *a.W9x);
        if (*a.W9x) Writeln("Running on W9x", MSG_CLIENT_STATUS);
    }
    if (a.GameType) {
        vars.SetVarGameType("GameType", *a.GameType);
        Writeln("Is playing " + vars.GetPair("GameType"), MSG_CLIENT_STATUS);
        const int code = vars.VarGameType("GameType");
        if (GameHasSteamIds(code)) QuerySteamIDs();
    }
    if (a.HasProcesses) ReportProcesses(p.Processes);
    if (a.FileList) {
        CheckIllegalFiles(*a.FileList);
        if (!IsInNode()) return;
    }
    if (a.ConnTrackerAvailable) {
        vars.SetVarBoolean(session_var::ConnTrackerAvailable, *a.ConnTrackerAvailable);
        if (!*a.ConnTrackerAvailable) {
            RunTrigger(ConfigString(client_setting::OnConnTrackerUnavailable));
            if (!IsInNode()) return;
            ScriptEvents().OnClientConnTrackUnavailable(this);
        }
    }
    if (a.Tracker) ApplyConnTracker(*a.Tracker);
    if (a.PlayerName) {
        vars.SetPair(session_var::ConnClientName, *a.PlayerName);
        vars.SetPair("Name", *a.PlayerName);
        vars.RemovePair(session_var::ConnUserId);
    }
    if (a.SteamIDs) vars.SetPair(session_var::SteamIDs, *a.SteamIDs);
    SetFlagsMark(a.FlagsMark);
}

void TqvClient::ApplyConnTracker(const TConnTrackerLine& t) {
    TVariable& vars = *Variables();
    if (t.Server == vars.GetPair(session_var::ConnServer) && t.PublicAddress == vars.GetPair(session_var::ConnPublicAddress) &&
        t.LocalAddress == vars.GetPair(session_var::ConnLocalAddress) && t.UserId == vars.GetPair(session_var::ConnUserId))
        return;
    if (t.ClientTime) {
        vars.SetVarDateTime(session_var::ConnClientTime, *t.ClientTime);
        vars.SetVarDateTime(session_var::ConnTime, platform::Now());
        vars.SetPair(session_var::ConnServer, t.Server);
        vars.SetPair(session_var::ConnPublicAddress, t.PublicAddress);
        vars.SetPair(session_var::ConnLocalAddress, t.LocalAddress);
        vars.SetPair(session_var::ConnUserId, t.UserId);
        std::string ip, port;
        if (BreakAddress(t.PublicAddress, ip, port)) {
            vars.SetPair(session_var::ConnPublicIP, ip);
            vars.SetPair(session_var::ConnPublicPort, port);
        }
        if (BreakAddress(t.LocalAddress, ip, port)) {
            vars.SetPair(session_var::ConnLocalIP, ip);
            vars.SetPair(session_var::ConnLocalPort, port);
        }
        vars.SetVarBoolean(session_var::ConnTracked, true);
    } else {
        Writeln("Connection tracker packet has unknown time format \"" + t.Time + "\"", MSG_CLIENT_WARNING);
    }
    Writeln("Game connected to " + t.Server, MSG_CLIENT_STATUS);
}

void TqvClient::ReportProcesses(const std::vector<TProcessInfo>& processes) {
    const auto count = static_cast<int>(processes.size());
    for (int i = 0; i < count; ++i) {
        const TProcessInfo& entry = processes[static_cast<std::size_t>(i)];
        ScriptEvents().OnProcessFound(this, i, count, entry.Name, entry.Size, entry.Flags);
    }
}

void TqvClient::ClearIllegalFileValues() {
    for (const char* name : {"FoundIllegalFile", "FoundIllegalFiles", "FoundIllegalFileSize", "FoundIllegalWavLength",
                             "FoundIllegalFileChecksum", "FoundIllegalFileTime"})
        Variables()->RemovePair(name);
}

void TqvClient::CheckIllegalFiles(const std::string& text) {
    TObjectNode* node = Parent() ? Parent() : GetqvServer();
    auto* server = dynamic_cast<TqvServer*>(node);
    if (!server || Parent() != node) return;
    const TFileList list = ParseFileList(text);
    ClearIllegalFileValues();
    TVariable& vars = *Variables();
    std::string found;
    for (const TListedFile& file : list.Files) {
        if (file.Fields[0].empty()) continue;
        const TIllegalFileNode* entry = server->IllegalFiles().Find(file.Name);
        if (!entry) continue;
        const TFileVerdict verdict = JudgeListedFile(file, entry->Size, entry->Checksum);
        if (!verdict.Illegal || FReportedFiles.HasName(file.Name)) continue;
        FReportedFiles.SetPair(file.Name, file.Line);
        vars.SetPair("FoundIllegalFile", CleanOutsideText(file.Name));
        if (verdict.Size != 0) vars.SetVarInteger("FoundIllegalFileSize", verdict.Size);
        if (file.Fields.size() > 4) vars.SetPair("FoundIllegalWavLength", CleanOutsideText(file.Fields[4]));
        if (file.Fields.size() > 3) vars.SetPair("FoundIllegalFileChecksum", CleanOutsideText(file.Fields[3]));
        // A time the client got wrong leaves the variable unset; the file is
        // reported all the same.
        if (file.Fields.size() > 2)
            if (const auto time = PackedFileTime(file.Fields[2])) vars.SetVarDateTime("FoundIllegalFileTime", *time);
        RunTrigger(ConfigString(client_setting::OnIllegalFile));
        if (Parent() == node)
            ScriptEvents().OnClientIllegalFile(this, file.Name, verdict.Size, vars.VarInteger("FoundIllegalWavLength"),
                                               file.Fields.size() > 3 ? file.Fields[3] : std::string(),
                                               vars.GetPair("FoundIllegalFileTime"));
        if (!found.empty()) found += ' ';
        found += CleanOutsideText(file.Name);
    }
    // The list keeps its lines; what each line holds is stored clean.
    std::string customFiles;
    std::size_t begin = 0;
    for (std::size_t end; (end = list.Text.find('\n', begin)) != std::string::npos; begin = end + 1)
        customFiles += CleanOutsideText(list.Text.substr(begin, end - begin)) + '\n';
    vars.SetPair("CustomFiles", customFiles + CleanOutsideText(list.Text.substr(begin)));
    if (!found.empty()) vars.SetPair("FoundIllegalFiles", found);
    RunTrigger(ConfigString(client_setting::OnCustomFiles));
    if (!found.empty()) RunTrigger(ConfigString(client_setting::OnIllegalFiles));
}

void TqvClient::HandleChecksums(TProcessPacket& p) {
    TVariable& vars = *Variables();
    vars.SetMD5("ProcessChecksum", p.ProcessDigest);
    vars.SetMD5("FileChecksum", p.FileDigest);
    Writeln("Process Checksum " + vars.GetPair("ProcessChecksum"), MSG_CHECKSUMS);
    Writeln("File Checksum " + vars.GetPair("FileChecksum"), MSG_CHECKSUMS);
    ScriptEvents().OnClientProcessChecksum(this, vars.GetPair("ProcessChecksum"));
    if (!IsInNode()) return;
    ScriptEvents().OnClientFileChecksum(this, vars.GetPair("FileChecksum"));
    if (!IsInNode()) return;
    const std::string legalProcess = ConfigString(client_setting::LegalProcessChecksum);
    if (!legalProcess.empty() && legalProcess != vars.GetPair("ProcessChecksum"))
        RunTrigger(ConfigString(client_setting::OnIllegalProcessChecksum));
    const std::string legalFile = ConfigString(client_setting::LegalFileChecksum);
    if (!legalFile.empty() && legalFile != vars.GetPair("FileChecksum"))
        RunTrigger(ConfigString(client_setting::OnIllegalFileChecksum));
}

void TqvClient::HandleCheatScan(TMessagePacket& packet) {
    if (const auto result = CheatScanResult(packet.Code, packet.Param)) ScriptEvents().OnCheatScan(this, *result);
}

}  // namespace korvex
