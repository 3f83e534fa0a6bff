// The re-entrant lock of the object tree and of the small per-object locks.
// Lock order: GlobalCommandLock first, then an object's own lock, a node's
// before its children's; two own locks together only through EnterBoth.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "base/TObject.h"

namespace korvex {

class TCriticalSection : public TObject {
public:
    TCriticalSection() = default;
    std::string ClassName() const override { return "TCriticalSection"; }

    void Enter() { FMutex.lock(); Acquired(); }
    void Leave() { Released(); FMutex.unlock(); }
    bool TryEnter() {
        if (!FMutex.try_lock()) return false;
        Acquired();
        return true;
    }

    // Whether the calling thread holds this lock; for debug assertions of
    // "call holding the lock" contracts. Any thread may ask.
    bool HeldByCurrentThread() const {
        return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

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
    // Called with the mutex held: only the owner writes FOwner and FDepth.
    void Acquired() {
        if (FDepth++ == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Released() {
        if (--FDepth == 0) FOwner.store(std::thread::id(), std::memory_order_relaxed);
    }

    std::recursive_mutex FMutex;
    std::atomic<std::thread::id> FOwner{};
    unsigned FDepth = 0;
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
