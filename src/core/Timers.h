// Command timers: a timer runs its stored command every so many seconds, a
// given number of times or forever, on its own thread timer. The node "timer"
// holds them. A timer's settings live in its own variables.
#pragma once

#include <cstdint>

#include <memory>
#include <string>

#include "core/ObjectNode.h"
#include "core/ThreadTimer.h"
#include "core/Variables.h"

namespace korvex {

// The names of a timer's variables.
inline const std::string TV_COUNT = "RepeatCount";
inline const std::string TV_INTERVAL = "Interval";
// The longest interval in seconds whose milliseconds fit the thread timer;
// the commands answer a longer one as a bad value.
inline constexpr std::int32_t kMaxTimerIntervalSeconds = INT32_MAX / 1000;
inline const std::string TV_COMMAND = "Command";
inline const std::string TV_DESTROYWHENDONE = "DestroyWhenDone";

class TTimerVariables : public TVariable {
public:
    std::string ClassName() const override { return "TTimerVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
    // The count, the interval and the command are on the timer's creation line.
    bool IsVariableSaved(const std::string& name) override;
};

class TTimeri : public TObjectLeaf {
public:
    TTimeri();
    ~TTimeri() override;
    std::string ClassName() const override { return "TTimeri"; }
    std::string TypeName() const override { return "timer"; }

    // An enable request without interval or command leaves the timer disabled.
    void SetEnabled(bool value) override;
    // Prefixes the line with the timer's name; it goes to the own log and to
    // the timer list's log.
    void Writeln(const std::string& line, int messageType) override;
    std::string Info() override;
    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // Seconds. A value past what the thread timer's milliseconds hold
    // (kMaxTimerIntervalSeconds either way) is capped there: never wrapped
    // into a negative interval, which would fire every 10 ms.
    int Interval() const;
    void SetInterval(int seconds);
    // Milliseconds, for callers that need a finer step than the command's
    // seconds; the next command through Run sets it again from "Interval".
    void SetIntervalMs(int ms);
    int Count() const;
    void SetCount(int count);
    std::string Command() const;
    void SetCommand(const std::string& command);
    bool DestroyWhenDone() const;
    void SetDestroyWhenDone(bool value);

    TThreadTimer& ThreadTimer() { return *FTimer; }

private:
    struct TTable;
    std::string CmdStart(const TCall& call);
    std::string CmdStop(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdExecute(const TCall& call);
    // The leaf's commands and variables, "Unknown command" for the rest.
    std::string Inherited(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    // The firing, on the timer's thread.
    void Fire(TThreadTimer& sender);

    std::unique_ptr<TThreadTimer> FTimer;
};

class TTimerList : public TObjectNode {
public:
    TTimerList();
    ~TTimerList() override;
    std::string ClassName() const override { return "TTimerList"; }
    std::string TypeName() const override { return "Timerlist"; }

    std::string Info() override;
    std::string Help() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

private:
    struct TTable;
    std::string AddTimer(const TCall& call);
};

// The global list "timer"; none before CreateGlobalTimerList and after
// FreeGlobalTimerList.
TTimerList* GetTimerList();
void CreateGlobalTimerList();
void FreeGlobalTimerList();

}  // namespace korvex
