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
// lock while it changes hands, then is an ordinary futex wait (a release
// makes the wake-up call only while a thread sleeps); either way a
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
        if (!TryTake()) EnterWaiting(nullptr);
        Acquired();
    }
    void Leave() {
        if (--FDepth != 0) return;
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        if (FInLine.load() != 0 && HandOver()) return;
        const std::uint32_t left = FWord.fetch_sub(kLocked, std::memory_order_release) - kLocked;
        if (left >= kSleeper) WakeSleeper();
        // One that joined the line as the lock came free tries for it now.
        if (FInLine.load() != 0) NudgeLine();
    }
    bool TryEnter() {
        if (Reentered()) return true;
        if (!TryTake()) return false;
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

    // FWord (a futex): bit 0 held; the rest counts the threads that sleep
    // on the word (or are about to), each kSleeper. Counted, not flagged:
    // a thread that takes the lock without sleeping leaves the count as it
    // is, so every leave while one sleeps wakes one, and a leave with none
    // asleep makes no call.
    static constexpr std::uint32_t kFree = 0, kLocked = 1, kSleeper = 2;

    // Takes the lock if it is not held, whoever sleeps on it.
    bool TryTake() {
        std::uint32_t word = FWord.load(std::memory_order_relaxed);
        while (!(word & kLocked))
            if (FWord.compare_exchange_weak(word, word | kLocked, std::memory_order_acquire)) return true;
        return false;
    }

    bool Reentered() {
        if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
        ++FDepth;
        return true;
    }
    // Only the holder writes FOwner and FDepth, after it got the lock.
    void Acquired() {
        FDepth = 1;
        FHolds.store(FHolds.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    // Waits until the caller holds the lock (true), or, with an abort flag,
    // until that reads true (false).
    bool EnterWaiting(const std::atomic<bool>* abort);
    // Watches the word while the lock changes hands (at most a tenth of a
    // millisecond, and a few microseconds past the last change) and takes
    // it if it comes free meanwhile (true).
    bool Spin();
    // Waits on the word until the lock is taken (true) or `ms` have passed.
    bool TakeWithin(long ms);
    bool WaitInLine(const std::atomic<bool>* abort);
    // Gives the held lock to the first in line when that has been first
    // long enough; false otherwise.
    bool HandOver();
    void NudgeLine();
    void WakeSleeper();

    // The word that waiters watch has a cache line of its own (with the
    // count that every leave reads): the holder's writes to FOwner and FDepth
    // would otherwise take the line from the watchers and back on every
    // change, slowing the hold that they wait for.
    alignas(64) std::atomic<std::uint32_t> FWord{kFree};
    // The line of threads that have waited long: FInLine counts them, FGuard
    // guards it.
    std::atomic<std::uint32_t> FInLine{0};
    alignas(64) std::atomic<std::thread::id> FOwner{};
    unsigned FDepth = 0;
    std::atomic<std::uint32_t> FHolds{0};  // counts the holds: watchers tell a change of holder by it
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
