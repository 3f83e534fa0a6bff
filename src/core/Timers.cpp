#include "core/Timers.h"

#include <algorithm>

#include "core/Command.h"
#include "base/CritSection.h"
#include "core/Enviroment.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"
#include "core/Masking.h"
#include "core/Triggers.h"
#include "base/Exceptions.h"
#include "core/Writer.h"

namespace korvex {

namespace {

TGlobalRoot<TTimerList> gTimerList{
    {.Name = "timer", .Keywords = {"timer"}, .Order = TRootKeyword::Timer, .Section = TSettingsSection::Timer}};

bool IntervalFits(std::int64_t seconds) {
    return seconds >= -kMaxTimerIntervalSeconds && seconds <= kMaxTimerIntervalSeconds;
}

std::int32_t IntervalSeconds(std::int64_t seconds) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, -kMaxTimerIntervalSeconds, kMaxTimerIntervalSeconds));
}

std::int32_t IntervalMs(std::int64_t seconds) { return IntervalSeconds(seconds) * 1000; }

}  // namespace

// ---------------------------------------------------------------- TTimerVariables

std::string TTimerVariables::IsVariableAllowed(const std::string& name, const std::string& value) {
    const bool numeric = InsensitiveCompare(name, TV_COUNT) || InsensitiveCompare(name, TV_INTERVAL);
    if (!numeric && !InsensitiveCompare(name, TV_COMMAND) && !InsensitiveCompare(name, TV_DESTROYWHENDONE))
        return "Unknown variable";
    std::int32_t number;
    if (numeric && !TryStrToInt(value, number)) return "Bad numeric value";
    if (InsensitiveCompare(name, TV_INTERVAL) && !IntervalFits(number)) return "Bad numeric value";
    return {};
}

bool TTimerVariables::IsVariableSaved(const std::string& name) {
    return !InsensitiveCompare(name, TV_COUNT) && !InsensitiveCompare(name, TV_INTERVAL) &&
           !InsensitiveCompare(name, TV_COMMAND);
}

// ---------------------------------------------------------------- TTimeri

TTimeri::TTimeri() : TObjectLeaf(true, VariableClassOf<TTimerVariables>()), FTimer(std::make_unique<TThreadTimer>()) {
    CanDestroy = CanRename = CanEnable = true;
    FTimer->SetOnTimer([this](TThreadTimer& sender) { Fire(sender); });
    SetDestroyWhenDone(true);
}

TTimeri::~TTimeri() {
    Lock();
    Writeln("Destroyed", MSG_GENERAL);
    if (Enabled()) SetEnabled(false);
    // Sets the stop flag first, so a firing that waits for the global lock
    // gives up; then waits for a running firing, unless this is that firing.
    FTimer.reset();
    Unlock();
}

int TTimeri::Interval() const { return FTimer->Interval() / 1000; }

void TTimeri::SetInterval(int seconds) {
    Variables()->SetVarInteger(TV_INTERVAL, IntervalSeconds(seconds));
    FTimer->SetInterval(IntervalMs(seconds));
}

void TTimeri::SetIntervalMs(int ms) { FTimer->SetInterval(ms); }

int TTimeri::Count() const { return Variables()->VarInteger(TV_COUNT); }

void TTimeri::SetCount(int count) { Variables()->SetVarInteger(TV_COUNT, count); }

std::string TTimeri::Command() const { return Variables()->GetPair(TV_COMMAND); }

void TTimeri::SetCommand(const std::string& command) { Variables()->SetPair(TV_COMMAND, command); }

bool TTimeri::DestroyWhenDone() const { return Variables()->VarBoolean(TV_DESTROYWHENDONE); }

void TTimeri::SetDestroyWhenDone(bool value) { Variables()->SetVarBoolean(TV_DESTROYWHENDONE, value); }

void TTimeri::SetEnabled(bool value) {
    if (value && (FTimer->Interval() == 0 || Command().empty())) value = false;
    if (value && !Enabled())
        Writeln("Started, interval: " + std::to_string(Interval()) + " count: " + std::to_string(Count()) +
                    " command:" + Quoted(MaskPasswords(Command())),
                MSG_GENERAL);
    FTimer->SetEnabled(value);
    TObjectLeaf::SetEnabled(value);
}

void TTimeri::Writeln(const std::string& line, int messageType) {
    const std::string text = "Timer " + Quoted(Name()) + " " + line;
    if (Log()) Log()->Writeln(text, messageType);
    if (Parent() && Parent()->Log()) Parent()->Log()->Writeln(text, messageType);
}

std::string TTimeri::Info() {
    NoteShownValue("command", Command());
    std::string info = "Timer " + Quoted(Name()) + " running command " + Quoted(Command()) + " every " +
                       std::to_string(Interval()) + " seconds";
    if (Count() > 0) info += " " + std::to_string(Count()) + " time(s)";
    if (!Enabled()) info = "Disabled " + info;
    return info;
}

struct TTimeri::TTable {
    static constexpr TCommand<TTimeri> Rows[] = {
        {.Words = "start run", .Help = {"Start [count]", "Start and run timer count times"}, .Run = &TTimeri::CmdStart},
        {.Words = "stop", .Help = {"Stop", "Stop timer"}, .Run = &TTimeri::CmdStop},
        // Reads and sets "RepeatCount": the variable list would answer its own
        // number of variables.
        {.Words = "count", .Reach = TReach::Single, .Help = {"Count [count]", "Execute count"},
         .Run = &TTimeri::CmdCount},
        {.Help = {"Command [command]", "Execute command"}},
        {.Help = {"Interval [time]", "Execute interval. Time is in seconds"}},
        {.Words = "execute", .Help = {"Execute", "Run associated command once"}, .Run = &TTimeri::CmdExecute},
    };
    static_assert(WellFormed(Rows));
};

std::string TTimeri::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows); }

std::string TTimeri::Settings() {
    const std::string list = Parent() ? Parent()->GetPath() : std::string("timer");
    return list + ".add " + Name() + " " + std::to_string(Count()) + " " + std::to_string(Interval()) + " " +
           SavedQuoted(Command()) + SeparatorChar + TObjectLeaf::Settings();
}

std::string TTimeri::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return Inherited(Cmd, Params, ParamStr);
}

std::string TTimeri::Inherited(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    // "Destroyed": this timer is gone.
    if (reply == RS_DESTROYED) return reply;
    // A changed "Interval" takes effect from the next wait.
    FTimer->SetInterval(IntervalMs(Variables()->VarInteger(TV_INTERVAL)));
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TTimeri::CmdStart(const TCall& call) {
    if (!call.Params.empty()) SetCount(StrToInt(call.Params[0]));
    SetEnabled(true);
    return Enabled() ? "Started" : "Timer did not start";
}

std::string TTimeri::CmdStop(const TCall&) {
    SetEnabled(false);
    return "Stopped";
}

std::string TTimeri::CmdCount(const TCall& call) { return Inherited({TV_COUNT}, call.Params, call.ParamStr); }

std::string TTimeri::CmdExecute(const TCall&) { return ExecuteWithSubstitution(Command(), nullptr); }

void TTimeri::Fire(TThreadTimer& sender) {
    // Gives up when the timer is being freed: the freeing thread may hold the
    // lock and wait for this firing.
    TAbortableHold hold(sender.Stopping());
    if (!hold.Held()) return;
    // Stopped while this firing waited for the lock.
    if (!Enabled()) return;

    // The command may free this very timer: then nothing more of it is touched.
    if (!RunTrigger(Command(), {},
                    {.Owner = *this,
                     .Before = "Executing \"%command\"",
                     .Answered = "Result: \"%answer\"",
                     .Failed = "Result: \"ERROR: %message %class\"",
                     .RunsEmpty = true},
                    MSG_GENERAL))
        return;

    int count = Count();
    if (count <= 0) return;
    SetCount(--count);
    if (count > 0) return;
    Writeln("Stopped.", MSG_GENERAL);
    if (DestroyWhenDone()) {
        Release();  // on this thread: the thread timer does not wait for itself
        return;
    }
    SetCount(1);
    SetEnabled(false);
}

// ---------------------------------------------------------------- TTimerList

TTimerList::TTimerList() : TObjectNode(true, TVariableClass()) {
    SetName("timer");
    SetFixedPath("timer");
}

TTimerList::~TTimerList() { FreeChildren(); }

std::string TTimerList::Info() { return "Timer list, " + std::to_string(Count()) + " timer(s)"; }

struct TTimerList::TTable {
    static constexpr TCommand<TTimerList> Rows[] = {
        // Wider than the command column: the description brings its own blanks.
        {.Words = "add", .Count = AtLeast(1, "bad parameter count"),
         .Help = {"Add <name> <count> <interval> <cmd>", "  Create a timer that executes given command"},
         .Run = &TTimerList::AddTimer},
    };
    static_assert(WellFormed(Rows));
};

std::string TTimerList::Help() { return TObjectNode::Help() + HelpOf(*this, TTable::Rows); }

std::string TTimerList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    // Before the children: a timer named "add" does not hide the command.
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TTimerList::AddTimer(const TCall& call) {
    const TStringArray& Params = call.Params;
    const std::string& name = Params[0];
    if (FindObjectByName(name)) return "Timer by that name already exists";
    std::int32_t count = 0, interval = 0;
    if (Params.size() > 1 && !TryStrToInt(Params[1], count)) return "bad numeric value";
    if (Params.size() > 2 && (!TryStrToInt(Params[2], interval) || !IntervalFits(interval))) return "bad numeric value";
    TStringArray words;
    for (std::size_t i = 3; i < Params.size(); ++i) words.push_back(Params[i]);
    const std::string command = Implode(words, " ");

    auto* timer = new TTimeri;
    timer->SetName(name);
    if (!command.empty()) timer->SetCommand(command);
    if (count != 0) timer->SetCount(count);
    if (interval != 0) timer->SetInterval(interval);
    Add(timer);
    timer->SetFixedPath(GetPath() + "." + timer->Name());
    return timer->GetPath();
}

// ---------------------------------------------------------------- the global list

TTimerList* GetTimerList() { return gTimerList.Get(); }

void CreateGlobalTimerList() { gTimerList.Create(); }

// None while it is destroyed: a firing that got the lock first must not reach
// it through the root.
void FreeGlobalTimerList() { gTimerList.Free(); }

}  // namespace korvex
