#include "game/StatusParsers.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/GameTypes.h"
#include "game/Games.h"

namespace korvex {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One line's words twice: lower-cased (values) and as received (names).
struct TLineWords {
    const std::string& Raw;
    std::string Lower;
    std::vector<TSpan> Spans;

    explicit TLineWords(const std::string& raw, std::string lower)
        : Raw(raw), Lower(std::move(lower)), Spans(SpansOutsideQuotes(Raw, ' ', '"')) {}

    int Count() const { return static_cast<int>(Spans.size()); }
    // Word k counted from the end, the last word being 1.
    std::string FromEnd(int k, bool lower = true) const { return Word(Count() - k, lower); }
    std::string Word(int i, bool lower = true) const {
        const TSpan& s = Spans[static_cast<std::size_t>(i)];
        return (lower ? Lower : Raw).substr(s.Begin, s.End - s.Begin);
    }
};

// A header value: the lower-cased line from its tenth character on, trimmed.
std::string HeaderValue(const std::string& lower) { return lower.size() > 9 ? Trim(lower.substr(9)) : std::string(); }

bool ToInt(const std::string& word, std::int32_t& value) { return TryStrToInt(word, value); }

// The words of a Half-Life or Source player line, by their position from the
// end of the line.
struct TValvePositions {
    int Address, State, Loss, Ping, Time, Frags, UniqueId, UserId, Name, Slot;  // 0: none
};
constexpr TValvePositions kHalfLifePositions{1, 0, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr TValvePositions kSourcePositions{1, 2, 3, 4, 5, 0, 6, 8, 7, 0};

bool ParseValvePlayer(const TLineWords& w, const TValvePositions& at, TStatusPlayer& p) {
    if (!BreakAddress(w.FromEnd(at.Address), p.IP, p.Port)) return false;
    if (!ToInt(w.FromEnd(at.Loss), p.Loss) || !ToInt(w.FromEnd(at.Ping), p.Ping)) return false;
    if (!ParseConnectedTime(w.FromEnd(at.Time), p.Time)) return false;
    if (at.Frags && !ToInt(w.FromEnd(at.Frags), p.Score)) return false;
    if (!ToInt(w.FromEnd(at.UserId), p.UserId)) return false;
    if (at.Slot) {
        std::string slot = w.FromEnd(at.Slot);
        if (!slot.empty() && slot[0] == '#') slot.erase(0, 1);
        std::int32_t unused = 0;
        if (!ToInt(slot, unused)) return false;
    }
    if (at.State) p.State = w.FromEnd(at.State);
    p.UniqueId = w.FromEnd(at.UniqueId);
    p.Name = TrimWSQuoteStr(w.FromEnd(at.Name, false));
    return true;
}

// Half-Life and Source share the walk: header lines up to the first line
// that begins with "#", player lines from there on.
template <bool Source>
void WalkValve(const TStringArray& lines, TStatusReply& out) {
    bool players = false;
    for (const auto& line : lines) {
        std::string lower = LowerCaseAscii(line);
        if (!players && StartsWith(lower, "#")) players = true;
        if (!players) {
            if (StartsWith(lower, "hostname")) {
                out.ServerName = HeaderValue(lower);
            } else if (StartsWith(lower, "version") || (Source && StartsWith(lower, "build"))) {
                out.Version = HeaderValue(lower);
            } else if (StartsWith(lower, "tcp/ip") || (Source && StartsWith(lower, "udp/ip"))) {
                out.PublicAddress = HeaderValue(lower);
            } else if (StartsWith(lower, "players")) {
                out.PlayersString = HeaderValue(lower);
            } else if (StartsWith(lower, "map")) {
                std::string map = HeaderValue(lower);
                out.Map = map.substr(0, map.find(' '));
            }
            continue;
        }
        TLineWords words(line, std::move(lower));
        bool shape = Source ? words.Count() == 9 : (words.Count() == 9 || words.Count() == 10);
        TStatusPlayer player;
        if (shape && ParseValvePlayer(words, Source ? kSourcePositions : kHalfLifePositions, player))
            out.Players.push_back(std::move(player));
    }
}

// Where a layout keeps its columns. Positions from the end count the last
// word as 1; 0 marks a column the layout does not have.
struct TQuakeLayout {
    int MinWords;
    int NameWord;  // from the start
    int GuidWord;  // from the start; -1: no guid column
    int QPort, Address, LastMsg;
    int NameEnd;   // from the end: the last word a name with blanks covers
    // The address as today's engines print it: a colour code in front, the
    // port left out for some clients, "bot" for a bot.
    bool BareAddress;
};
constexpr TQuakeLayout kQuakeClassic{8, 3, -1, 2, 3, 4, 5, false};
constexpr TQuakeLayout kQuakeGuid{9, 4, 3, 2, 3, 4, 5, false};
constexpr TQuakeLayout kQuakeSixColumns{6, 3, -1, 0, 2, 0, 3, true};

// A header line that begins so switches the walk to its layout.
constexpr std::pair<const char*, const TQuakeLayout*> kQuakeHeaders[] = {
    {"num score ping guid", &kQuakeGuid},
    {"cl score ping name", &kQuakeSixColumns},
};

// "^" and the character after it are a colour code.
std::string WithoutColourCodes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size())
            ++i;
        else
            out += text[i];
    }
    return out;
}

bool ParseQuakeAddress(const std::string& word, const TQuakeLayout& layout, TStatusPlayer& p) {
    if (!layout.BareAddress) return BreakAddress(word, p.IP, p.Port);
    const std::string address = WithoutColourCodes(word);
    if (address.empty() || address == "bot") return false;
    if (address.find(':') != std::string::npos) return BreakAddress(address, p.IP, p.Port);
    p.IP = address;
    p.Port.clear();
    return true;
}

bool ParseQuakePlayer(const TLineWords& w, const TQuakeLayout& layout, TStatusPlayer& p) {
    if (!ToInt(w.FromEnd(1), p.Rate)) return false;
    if (layout.QPort && !ToInt(w.FromEnd(layout.QPort), p.QPort.emplace())) return false;
    if (!ParseQuakeAddress(w.FromEnd(layout.Address), layout, p)) return false;
    if (layout.LastMsg && !ToInt(w.FromEnd(layout.LastMsg), p.LastMsg.emplace())) return false;
    if (!ToInt(w.Word(0), p.Index) || !ToInt(w.Word(1), p.Score) || !ToInt(w.Word(2), p.Ping)) return false;
    if (layout.GuidWord >= 0) p.Guid = w.Word(layout.GuidWord);
    if (w.Count() == layout.MinWords) {
        p.Name = Trim(w.Word(layout.NameWord, false));
    } else {
        // A name with blanks spans the words from the name word to the one
        // before the columns counted from the end; cut it by their offsets so
        // the inner blanks stay as sent.
        std::size_t begin = w.Spans[static_cast<std::size_t>(layout.NameWord)].Begin;
        std::size_t end = w.Spans[static_cast<std::size_t>(w.Count() - layout.NameEnd)].End;
        p.Name = w.Raw.substr(begin, end - begin);
    }
    return true;
}

void WalkQuake(const TStringArray& lines, TStatusReply& out) {
    const TQuakeLayout* layout = &kQuakeClassic;
    for (const auto& line : lines) {
        std::string lower = LowerCaseAscii(line);
        if (StartsWith(lower, "map:")) {
            out.Map = Trim(lower.substr(4));
            continue;
        }
        auto header = std::find_if(std::begin(kQuakeHeaders), std::end(kQuakeHeaders),
                                   [&](const auto& h) { return StartsWith(lower, h.first); });
        if (header != std::end(kQuakeHeaders)) {
            layout = header->second;
            continue;
        }
        TLineWords words(line, std::move(lower));
        TStatusPlayer player;
        if (words.Count() >= layout->MinWords && ParseQuakePlayer(words, *layout, player))
            out.Players.push_back(std::move(player));
    }
}

constexpr std::array<TStatusParser, 3> kParsers{{
    {TStatusDialect::HalfLife, "Half-Life", 7, &WalkValve<false>, true},
    {TStatusDialect::Source, "Source", 6, &WalkValve<true>, true},
    {TStatusDialect::Quake, "Quake engine", 3, &WalkQuake, false},
}};
static_assert(kParsers[0].Dialect == TStatusDialect::HalfLife && kParsers[1].Dialect == TStatusDialect::Source &&
                  kParsers[2].Dialect == TStatusDialect::Quake,
              "kParsers is indexed by dialect");

}  // namespace

bool ParseConnectedTime(const std::string& text, TDateTime& value) {
    TStringArray parts = Explode(text, ':', '"');
    if (parts.size() < 2) return false;
    std::int32_t seconds = 0, minutes = 0, hours = 0;
    std::size_t n = parts.size();
    if (!TryStrToInt(parts[n - 1], seconds) || !TryStrToInt(parts[n - 2], minutes)) return false;
    if (n >= 3 && !TryStrToInt(parts[n - 3], hours)) return false;
    value = hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    return true;
}

const TStatusParser& StatusParser(TStatusDialect dialect) { return kParsers[static_cast<std::size_t>(dialect)]; }

const TStatusParser* StatusParserFor(int gameType) {
    const TGame* game = FindGame(gameType);
    return game ? &StatusParser(game->Status) : nullptr;
}

namespace {

// What the server sent becomes variables that triggers paste into command
// lines and that "save" writes: stored clean. A player's name stays as sent
// (kicks by name need it); its leaf name is cleaned where the leaf is made.
void CleanValues(TStatusReply& out) {
    for (std::string* value : {&out.ServerName, &out.PublicAddress, &out.Version, &out.Map, &out.PlayersString})
        *value = CleanOutsideText(std::move(*value));
    for (TStatusPlayer& p : out.Players)
        for (std::string* value : {&p.UniqueId, &p.Guid, &p.State, &p.IP, &p.Port}) *value = CleanOutsideText(std::move(*value));
}

}  // namespace

TStatusReply ParseStatusReply(const TStatusParser& parser, const std::string& reply) {
    TStatusReply out;
    TStringArray lines = Explode(reply, '\n', '"');
    out.LineCount = static_cast<int>(lines.size());
    out.MinimumLines = parser.MinimumLines;
    if (!out.TooFewLines()) parser.Walk(lines, out);
    CleanValues(out);
    return out;
}

std::string TooFewLinesText(const TStatusReply& parsed, const std::string& reply) {
    return "Status error, got back too few lines " + std::to_string(parsed.LineCount) + ", atleast " +
           std::to_string(parsed.MinimumLines) + " was expected \"" + reply + "\"";
}

std::string SanitisedPlayerName(const std::string& name) { return CleanOutsideText(name); }

}  // namespace korvex
