// The re-entrant lock of the object tree and of the small per-object locks.
// Lock order: GlobalCommandLock first, then an object's own lock, a node's
// before its children's; two own locks together only through EnterBoth.
//
// Fair: a thread that has waited for it a millisecond joins a line; the
// first in line tries for the lock at every release, and once it has been
// first for 50 ms the next release hands the lock straight to it. So a thread
// that leaves and enters again at once (a connection running pipelined slow
// commands) cannot keep a waiter out for more than one of its holds, and
// those in line get it in the order they asked. A short wait watches the
// lock for a few microseconds, then is an ordinary futex wait; either way a
// thread already running may take the lock first, so a
// lock that changes hands every few microseconds never sits idle while a
// sleeping thread is woken; for the same reason the one that becomes first
// in line is woken at once and watches the lock for a moment before it
// sleeps. TryEnter takes only a free lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/TObject.h"

namespace korvex {

class TCriticalSection : public TObject {
public:
    TCriticalSection() = default;
    std::string ClassName() const override { return "TCriticalSection"; }

    void Enter() {
        if (Reentered()) return;
        std::uint32_t free = kFree;
        if (!FWord.compare_exchange_strong(free, kLocked, std::memory_order_acquire)) EnterWaiting(nullptr);
        Acquired();
    }
    void Leave() {
        if (--FDepth != 0) return;
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        if (FInLine.load() != 0 && HandOver()) return;
        if (FWord.exchange(kFree) == kSleepers) WakeSleeper();
        // One that joined the line as the lock came free tries for it now.
        if (FInLine.load() != 0) NudgeLine();
    }
    bool TryEnter() {
        if (Reentered()) return true;
        std::uint32_t free = kFree;
        if (!FWord.compare_exchange_strong(free, kLocked, std::memory_order_acquire)) return false;
        Acquired();
        return true;
    }

    // Whether the calling thread holds this lock; for debug assertions of
    // "call holding the lock" contracts. Any thread may ask.
    bool HeldByCurrentThread() const {
        return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // Waits in line like Enter, but reads `abort` at least every millisecond
    // and gives up (answering false, the lock not taken) once it reads true,
    // also when it is true from the start. Wakes as soon as the lock is handed
    // to it; answers true then.
    bool EnterUnlessAborted(const std::atomic<bool>& abort);

    // Holds both locks without ever waiting while holding one of them, so two
    // threads taking the same pair in opposite orders cannot block each other.
    static void EnterBoth(TCriticalSection& a, TCriticalSection& b);

    // How many threads wait in line for this lock now; for tests and
    // diagnostics, stale as soon as it is read.
    std::size_t Waiting();

    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    struct TWaiter;

    // FWord: free; held; held with threads asleep on the word (a futex).
    static constexpr std::uint32_t kFree = 0, kLocked = 1, kSleepers = 2;

    bool Reentered() {
        if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
        ++FDepth;
        return true;
    }
    // Only the holder writes FOwner and FDepth, after it got the lock.
    void Acquired() {
        FDepth = 1;
        FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    // Waits until the caller holds the lock (true), or, with an abort flag,
    // until that reads true (false).
    bool EnterWaiting(const std::atomic<bool>* abort);
    // Watches the word for a few microseconds and takes the lock if it comes
    // free meanwhile (true).
    bool Spin();
    // Waits on the word until the lock is taken (true) or `ms` have passed.
    bool TakeWithin(long ms);
    bool WaitInLine(const std::atomic<bool>* abort);
    // Gives the held lock to the first in line when that has been first
    // long enough; false otherwise.
    bool HandOver();
    void NudgeLine();
    void WakeSleeper();

    std::atomic<std::uint32_t> FWord{kFree};
    std::atomic<std::thread::id> FOwner{};
    unsigned FDepth = 0;
    // The line of threads that have waited long: FInLine counts them, FGuard
    // guards it.
    std::atomic<std::uint32_t> FInLine{0};
    std::mutex FGuard;
    TWaiter* FFirst = nullptr;
    TWaiter* FLast = nullptr;
    std::chrono::steady_clock::time_point FFirstSince;  // when FFirst became first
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
