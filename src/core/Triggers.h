// Triggers: operator-set command texts that objects run when something happens
// to them ("OnStatus" of a game server, "OnConnect" of a client, a timer's
// command), with %-placeholders filled by the object that runs them. One
// runner serves them all; each owner hands it its placeholder table and the
// texts of its own log lines.
//
// Placeholders are filled in one pass over the text: a value put in (a
// player's name, a client's version) is never scanned again, so it cannot
// bring a placeholder of its own.
//
// RunTrigger is called holding the global command lock; the trigger may free
// its owner, which is looked up again by handle before anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace korvex {

class TObjectLeaf;

// A placeholder, "%" and its name in lower case, and its value; none keeps
// the placeholder as written (for a later fill that owns it).
struct TPlaceholder {
    std::string_view Name;
    std::optional<std::string> Value;
};
using TPlaceholders = std::vector<TPlaceholder>;

// Every placeholder of the table filled, without regard to case, in one pass.
// Where several names match at one place the longest wins ("%playername"
// before "%player").
std::string FillPlaceholders(const std::string& text, const TPlaceholders& table);

// "%date" (day.month.year, plain numbers: 5.3.2004) and "%time" (hh.nn.ss,
// two digits each: 09.05.07) of a moment.
std::string TriggerDateText(platform::TDateTime moment);
std::string TriggerTimeText(platform::TDateTime moment);
// Both as placeholders, of the moment (now when none is given).
TPlaceholders DateAndTimePlaceholders(platform::TDateTime moment = platform::Now());

// What the owner of a trigger writes about a run, to its own log. Each line is
// a text where "%trigger" stands for the text as given, "%command" for it as
// filled and run, "%answer" for the interpreter's answer, "%class" and
// "%message" for an error; an empty text writes no line.
struct TTriggerLog {
    TObjectLeaf& Owner;
    std::string_view Before = {};    // before the run
    std::string_view Answered = {};  // after a run that answered
    std::string_view Failed = {};    // after a run that raised (the error goes no further)
    // An empty text (as given, or as filled) still runs; else it does nothing.
    bool RunsEmpty = false;
    // The error line goes to the main log "log" when the trigger freed the
    // owner; else it is dropped with the owner.
    bool FailedToMainLogWhenGone = false;
};

// Fills the text's placeholders and runs it with ExecuteWithSubstitution in a
// fresh execution environment (empty root, connection flag set); the lines of
// `log` go with message type `type`. Answers whether the owner is still there
// after the run (true when nothing ran).
bool RunTrigger(const std::string& text, const TPlaceholders& table, const TTriggerLog& log, int type);

}  // namespace korvex
