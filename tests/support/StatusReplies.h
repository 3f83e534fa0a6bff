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

enum class QuakeLayout {
    Classic,     // num score ping name lastmsg address qport rate
    Guid,        // num score ping guid name lastmsg address qport rate
    SixColumns,  // cl score ping name address rate, as ioquake3 prints it today
};

// A reply of that layout. The six-column one pads its columns as the engine
// does, puts the colour reset in front of every address and ends with a bot.
inline std::string QuakeStatusText(int players, QuakeLayout layout = QuakeLayout::Classic,
                                   const std::string& map = "q3dm17") {
    auto padded = [](const std::string& text, std::size_t width, bool right) {
        std::string blanks(width > text.size() ? width - text.size() : 0, ' ');
        return right ? blanks + text : text + blanks;
    };
    std::string text = "map: " + map + "\n";
    switch (layout) {
        case QuakeLayout::Classic:
            text += "num score ping name            lastmsg address               qport rate\n"
                    "--- ----- ---- --------------- ------- --------------------- ----- -----\n";
            break;
        case QuakeLayout::Guid:
            text += "num score ping guid                             name            lastmsg address               qport rate\n"
                    "--- ----- ---- -------------------------------- --------------- ------- --------------------- ----- -----\n";
            break;
        case QuakeLayout::SixColumns:
            text += "cl score ping name            address                                 rate \n"
                    "-- ----- ---- --------------- --------------------------------------- -----\n";
            break;
    }
    for (int i = 1; i <= players; ++i) {
        std::string n = std::to_string(i);
        std::string address = CannedPlayerIP(i) + ":27960";
        if (layout == QuakeLayout::SixColumns) {
            text += padded(n, 2, true) + " " + padded(n, 5, true) + " " + padded(std::to_string(20 + i), 4, true) +
                    " " + padded(CannedPlayerName(i), 16, false) + "^7" + padded(address, 39, false) + " 25000\n";
            continue;
        }
        text += "  " + n + "    " + n + "   " + std::to_string(20 + i) + " ";
        if (layout == QuakeLayout::Guid)
            text += "0123456789ABCDEF0123456789ABC" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n + " ";
        text += CannedPlayerName(i) + "^7        0 " + address + "       " + std::to_string(1000 + i) + " 25000\n";
    }
    if (layout == QuakeLayout::SixColumns)
        text += padded(std::to_string(players + 1), 2, true) + "     0    0 Sarge           ^7" + padded("bot", 39, false) +
                " 16384\n";
    return text;
}

}  // namespace korvex::testsupport
