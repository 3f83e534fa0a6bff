#include "base/CritSection.h"

#include <chrono>
#include <condition_variable>

#include "base/Futex.h"

namespace korvex {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread waits as anyone else before it joins the line: long
// against a command's few microseconds, short against what makes a thread
// wait in earnest (an rcon exchange, a file), and the abort flag's period.
constexpr long kLineAfterMs = 1;
// The first in line tries for every release like anyone else; once it has
// been first this long, the next release hands the lock to it. Handing over
// leaves the lock idle until the sleeping thread runs (milliseconds on a
// loaded machine), so it is kept to at most one a period: a thousand
// threads that all wait a little do not turn into a convoy.
constexpr auto kHandOverAfter = std::chrono::milliseconds(50);
// The first in line, woken as it becomes first, watches the lock this long
// before it sleeps again: a lock held for a few microseconds goes to it as it
// is released, not a wake-up later. On a machine with more runnable threads
// than cores that wake-up takes milliseconds, and a line of sleeping threads
// then serves one of them per wake-up.
constexpr auto kFirstWatches = std::chrono::microseconds(200);
// A thread that finds the lock held watches it before it sleeps on the word,
// and again each time it is woken: while the lock changes hands (commands
// of a microsecond or two, one after another) for up to kSpinAtMost, but no
// longer than kSpinFor past the last change. So most waits behind a line of
// short commands end here: no sleep, no wake-up for the one that leaves,
// and no lock idle while a woken thread gets a core (on a loaded machine
// that takes milliseconds). A long hold (an rcon exchange, a holder that
// lost its core) costs the watchers kSpinFor, then they sleep as before.
constexpr auto kSpinFor = std::chrono::microseconds(20);
constexpr auto kSpinAtMost = std::chrono::microseconds(100);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

struct TCriticalSection::TWaiter {
    std::condition_variable Wake;
    // Written under FGuard: handed the lock (it holds it now; also read while
    // the waiter watches the lock without the guard); asked to try for the
    // lock (it came free, or the waiter became first in line).
    std::atomic<bool> Granted{false};
    bool Nudged = false;
    bool Watched = false;  // it has watched the lock since it became first
    TWaiter* Prev = nullptr;
    TWaiter* Next = nullptr;
};

bool TCriticalSection::TakeWithin(long ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Counted before it looks at the word: a leave from now on wakes it
        // or finds the word changed under its wait.
        std::uint32_t word = FWord.fetch_add(kSleeper, std::memory_order_acquire) + kSleeper;
        bool timedOut = false;
        for (;;) {
            if (!(word & kLocked)) {
                if (FWord.compare_exchange_weak(word, (word | kLocked) - kSleeper, std::memory_order_acquire))
                    return true;
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            FutexWait(FWord, word, static_cast<std::uint64_t>(left));
            break;
        }
        // Awake, for whatever reason: no longer a sleeper, it watches the
        // lock a while, then counts itself in again.
        FWord.fetch_sub(kSleeper, std::memory_order_relaxed);
        if (timedOut) return false;
        if (Spin()) return true;
    }
}

bool TCriticalSection::WaitInLine(const std::atomic<bool>* abort) {
    std::unique_lock<std::mutex> guard(FGuard);
    TWaiter me;
    me.Prev = FLast;
    (FLast ? FLast->Next : FFirst) = &me;
    FLast = &me;
    if (FFirst == &me) FFirstSince = Clock::now();
    FInLine.fetch_add(1);
    const auto leave = [&] {
        const bool wasFirst = FFirst == &me;
        if (wasFirst) FFirstSince = Clock::now();
        (me.Prev ? me.Prev->Next : FFirst) = me.Next;
        (me.Next ? me.Next->Prev : FLast) = me.Prev;
        FInLine.fetch_sub(1);
        // The next one is first now: woken at once, it watches the lock
        // while this one holds it.
        if (wasFirst && FFirst) {
            FFirst->Nudged = true;
            FFirst->Wake.notify_one();
        }
    };
    // Free as it joined (a leave that saw no line): take it. Those that
    // sleep on the word stay counted.
    const auto take = [&] { return TryTake(); };
    for (bool tryWord = true;;) {
        if (me.Granted) return true;  // HandOver took it out of the line
        if (tryWord && take()) {
            leave();
            return true;
        }
        if (FFirst == &me && !me.Watched) {
            // Once a turn as first, without the guard, so that a leave can
            // nudge or hand over meanwhile.
            me.Watched = true;
            me.Nudged = false;
            guard.unlock();
            bool got = false;
            const auto until = Clock::now() + kFirstWatches;
            while (!me.Granted.load() && !(abort && abort->load()) && Clock::now() < until) {
                if (!(FWord.load(std::memory_order_relaxed) & kLocked) && take()) {
                    got = true;
                    break;
                }
                std::this_thread::yield();
            }
            guard.lock();
            if (got) {
                leave();
                return true;
            }
            if (me.Granted) return true;
            if (me.Nudged) {
                // Released while it looked away: one more try.
                tryWord = true;
                continue;
            }
        }
        if (abort && abort->load()) {
            leave();
            return false;
        }
        me.Nudged = false;
        if (abort)
            me.Wake.wait_for(guard, std::chrono::milliseconds(1));
        else
            me.Wake.wait(guard, [&] { return me.Granted || me.Nudged; });
        // Only the first in line competes: the others keep their places.
        tryWord = me.Nudged || (abort && FFirst == &me);
    }
}

bool TCriticalSection::Spin() {
    // With one core the holder cannot run meanwhile.
    static const bool worthIt = std::thread::hardware_concurrency() > 1;
    if (!worthIt) return false;
    const auto start = Clock::now();
    auto changed = start;
    std::uint32_t holds = FHolds.load(std::memory_order_relaxed);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            std::uint32_t word = FWord.load(std::memory_order_relaxed);
            if (!(word & kLocked) && FWord.compare_exchange_strong(word, word | kLocked, std::memory_order_acquire))
                return true;
            CpuRelax();
        }
        const auto now = Clock::now();
        const std::uint32_t seen = FHolds.load(std::memory_order_relaxed);
        if (seen != holds) {
            holds = seen;
            changed = now;
        }
        if (now - changed >= kSpinFor || now - start >= kSpinAtMost) return false;
    }
}

bool TCriticalSection::EnterWaiting(const std::atomic<bool>* abort) {
    if (Spin()) return true;
    if (TakeWithin(kLineAfterMs)) return true;
    if (abort && abort->load()) return false;
    return WaitInLine(abort);
}

bool TCriticalSection::HandOver() {
    std::lock_guard<std::mutex> guard(FGuard);
    TWaiter* first = FFirst;
    if (!first || Clock::now() - FFirstSince < kHandOverAfter) return false;
    FFirstSince = Clock::now();
    FFirst = first->Next;
    (FFirst ? FFirst->Prev : FLast) = nullptr;
    FInLine.fetch_sub(1);
    if (FFirst) {
        FFirst->Nudged = true;  // first now: it watches while the lock is handed over
        FFirst->Wake.notify_one();
    }
    // The word stays held: it is the waiter's now, and nobody takes it first.
    // Notified under the guard: the node lives on the waiter's stack.
    first->Granted = true;
    first->Wake.notify_one();
    return true;
}

void TCriticalSection::NudgeLine() {
    std::lock_guard<std::mutex> guard(FGuard);
    if (!FFirst) return;
    FFirst->Nudged = true;
    FFirst->Wake.notify_one();
}

void TCriticalSection::WakeSleeper() {
    FutexWake(FWord);
}

bool TCriticalSection::EnterUnlessAborted(const std::atomic<bool>& abort) {
    if (abort.load()) return false;
    if (Reentered()) return true;
    if (!TryTake() && !EnterWaiting(&abort))
        return false;
    Acquired();
    if (!abort.load()) return true;
    // Handed over just as the flag turned: the caller gives up all the same,
    // and the next in line gets it.
    Leave();
    return false;
}

std::size_t TCriticalSection::Waiting() {
    std::lock_guard<std::mutex> guard(FGuard);
    std::size_t count = 0;
    for (TWaiter* w = FFirst; w; w = w->Next) ++count;
    return count;
}

void TCriticalSection::EnterBoth(TCriticalSection& a, TCriticalSection& b) {
    for (;;) {
        bool gotA = a.TryEnter();
        bool gotB = b.TryEnter();
        if (gotA && gotB) return;
        if (gotA) a.Leave();
        if (gotB) b.Leave();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TCriticalSection& GlobalCommandLock() {
    // Created before any root object uses it and never destroyed, so threads
    // still running at exit never touch a freed lock.
    static TCriticalSection* lock = new TCriticalSection;
    return *lock;
}

}  // namespace korvex
