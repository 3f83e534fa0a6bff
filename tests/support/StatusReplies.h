// Canned "status" replies of the games, as their servers print them, for the
// fakes (their Behaviour's StatusReply), the end-to-end tests and the bench.
// Header only, so that the bench can use it without the test library.
// Player i (from 1) is named "Player i", has user id 100 + i, the address
// 10.0.0.i:27005 (i up to 250), score i and ping 20 + i.
#pragma once

#include <algorithm>
#include <string>

namespace korvex::testsupport {

inline std::string CannedPlayerName(int i) { return "Player " + std::to_string(i); }
inline std::string CannedPlayerIP(int i) { return "10.0.0." + std::to_string(i); }

inline std::string HalfLifeStatusText(int players, const std::string& map = "de_dust2") {
    std::string text =
        "hostname:  Canned HL Server\n"
        "version :  48/1.1.2.2/Stdio 2.0.0.0 secure\n"
        "tcp/ip  :  192.0.2.1:27015\n"
        "map     :  " + map + " at: 0 x, 0 y, 0 z\n"
        "players :  " + std::to_string(players) + " active (32 max)\n"
        "\n"
        "#      name userid uniqueid frag time ping loss adr\n";
    for (int i = 1; i <= players; ++i) {
        std::string n = std::to_string(i);
        text += "#" + std::string(i < 10 ? " " : "") + n + " \"" + CannedPlayerName(i) + "\" " +
                std::to_string(100 + i) + " STEAM_0:1:" + std::to_string(1000 + i) + " " + n + " 1:0" +
                std::to_string(i % 10) + ":1" + std::to_string(i % 10) + " " + std::to_string(20 + i) + " 0 " +
                CannedPlayerIP(i) + ":27005\n";
    }
    return text + std::to_string(players) + " users\n";
}

inline std::string SourceStatusText(int players, const std::string& map = "de_dust") {
    std::string text =
        "hostname: Canned Source Server\n"
        "version : 1.0.0.34/7 3325 secure\n"
        "udp/ip  :  192.0.2.2:27015\n"
        "map     : " + map + " at: 0 x, 0 y, 0 z\n"
        "players : " + std::to_string(players) + " (32 max)\n"
        "\n"
        "# userid name uniqueid connected ping loss state adr\n";
    for (int i = 1; i <= players; ++i) {
        text += "# " + std::to_string(100 + i) + " \"" + CannedPlayerName(i) + "\" STEAM_0:0:" +
                std::to_string(2000 + i) + " 0" + std::to_string(i % 10) + ":12 " + std::to_string(20 + i) +
                " 0 active " + CannedPlayerIP(i) + ":27005\n";
    }
    return text;
}

// The classic layout, or with guid the one that has a guid column.
inline std::string QuakeStatusText(int players, bool guid = false, const std::string& map = "q3dm17") {
    std::string text = "map: " + map + "\n";
    text += guid ? "num score ping guid                             name            lastmsg address               qport rate\n"
                   "--- ----- ---- -------------------------------- --------------- ------- --------------------- ----- -----\n"
                 : "num score ping name            lastmsg address               qport rate\n"
                   "--- ----- ---- --------------- ------- --------------------- ----- -----\n";
    for (int i = 1; i <= players; ++i) {
        std::string n = std::to_string(i);
        text += "  " + n + "    " + n + "   " + std::to_string(20 + i) + " ";
        if (guid) text += "0123456789ABCDEF0123456789ABC" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n + " ";
        text += CannedPlayerName(i) + "^7        0 " + CannedPlayerIP(i) + ":27960       " + std::to_string(1000 + i) +
                " 25000\n";
    }
    return text;
}

}  // namespace korvex::testsupport
