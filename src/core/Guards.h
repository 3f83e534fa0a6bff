// Scope guards the core units share: a flag set for a scope (an input's Busy
// flag, a trigger that must not run itself) and the global command lock
// entered unless the caller is being stopped.
#pragma once

#include <atomic>
#include <cassert>

#include "base/CritSection.h"

namespace korvex {

// For functions whose contract is "call it holding the global command lock":
// a debug build stops at a caller that does not.
#define KORVEX_ASSERT_COMMAND_LOCK() \
    assert(::korvex::GlobalCommandLock().HeldByCurrentThread() && "call it holding the global command lock")

// Sets `flag` to `value` for the scope, then back to what it was.
template <class TFlag>
class TFlagHold {
public:
    explicit TFlagHold(TFlag& flag, bool value = true) : FFlag(flag), FOld(static_cast<bool>(flag)) { FFlag = value; }
    ~TFlagHold() { FFlag = FOld; }
    TFlagHold(const TFlagHold&) = delete;
    TFlagHold& operator=(const TFlagHold&) = delete;

private:
    TFlag& FFlag;
    bool FOld;
};

// The same for a value of another kind.
template <class T>
class TValueHold {
public:
    TValueHold(std::atomic<T>& value, T set) : FValue(value), FOld(value.load()) { FValue = set; }
    ~TValueHold() { FValue = FOld; }
    TValueHold(const TValueHold&) = delete;
    TValueHold& operator=(const TValueHold&) = delete;

private:
    std::atomic<T>& FValue;
    T FOld;
};

// A hold of the global command lock that the caller entered (or tried to:
// `entered` says which); left at the end of the scope when it was entered.
class TCommandLockHold {
public:
    explicit TCommandLockHold(bool entered) : FHeld(entered) {}
    ~TCommandLockHold() {
        if (FHeld) GlobalCommandLock().Leave();
    }
    TCommandLockHold(const TCommandLockHold&) = delete;
    TCommandLockHold& operator=(const TCommandLockHold&) = delete;
    bool Held() const { return FHeld; }

private:
    bool FHeld;
};

// The global command lock, entered unless `abort` is set first (read at
// least every millisecond while waiting, so a thread that is being stopped
// never stays blocked on it).
class TAbortableHold : public TCommandLockHold {
public:
    explicit TAbortableHold(const std::atomic<bool>& abort)
        : TCommandLockHold(GlobalCommandLock().EnterUnlessAborted(abort)) {}
};

}  // namespace korvex
