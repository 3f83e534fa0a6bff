// The re-entrant lock of the object tree and of the small per-object locks.
// Lock order: GlobalCommandLock first, then an object's own lock, a node's
// before its children's; two own locks together only through EnterBoth.
#pragma once

#include <atomic>
#include <mutex>

#include "core/TObject.h"

namespace korvex {

class TCriticalSection : public TObject {
public:
    TCriticalSection() = default;
    std::string ClassName() const override { return "TCriticalSection"; }

    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }

    // Retries every millisecond until the lock is taken or `abort` reads true;
    // answers whether it was taken. The flag is read on every attempt.
    bool EnterUnlessAborted(const std::atomic<bool>& abort);

    // Holds both locks without ever waiting while holding one of them, so two
    // threads taking the same pair in opposite orders cannot block each other.
    static void EnterBoth(TCriticalSection& a, TCriticalSection& b);

    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex FMutex;
};

// The one lock that serialises all work on the object tree.
TCriticalSection& GlobalCommandLock();

// RAII hold of a TCriticalSection.
class TLockHold {
public:
    explicit TLockHold(TCriticalSection& lock) : FLock(lock) { FLock.Enter(); }
    ~TLockHold() { FLock.Leave(); }
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

private:
    TCriticalSection& FLock;
};

}  // namespace korvex
