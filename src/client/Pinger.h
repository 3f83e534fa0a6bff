// The pinger of a connected client. Every pinger of the process is served by
// one thread, so a thousand idle clients cost one sleeping thread, not a
// thousand, and a ping costs no wake-up of its own.
//
// Timing, as a timer thread of its own would keep it: a tick starts Interval
// ms after the previous one started, or 10 ms after it ended when it took
// longer than that. A tick starts (Tick: the ping goes out), then waits
// while a ping is outstanding and younger than the tick's limit, then, when
// the ping passed the limit or the tick found the client too slow anyway,
// tells it (PastLimit). An answer ends the wait at once: Answered settles the
// tick on the answering thread, without waking the pinger thread.
//
// Threads and locks: the handlers run on the pinger thread holding no lock,
// one pinger at a time; they must not wait for the global command lock (a
// single try only) or for another thread. The schedule's lock is a leaf.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korvex {

class TPinger {
public:
    struct TTick {
        bool Stop = false;         // nothing more this tick (the client goes)
        std::int64_t LimitMs = 0;  // how old the outstanding ping may get
        bool TooSlow = false;      // past the limit whatever the ping
    };
    struct TOutstanding {
        bool Stop = false;
        std::uint64_t SentMs = 0;  // steady ms; 0: none outstanding
    };
    struct THandlers {
        std::function<TTick()> Tick;
        std::function<TOutstanding()> Outstanding;
        // The age of the outstanding ping (0 when none) and the limit.
        std::function<void(std::int64_t ageMs, std::int64_t limitMs)> PastLimit;
    };

    TPinger(std::int32_t intervalMs, THandlers handlers);
    // Off the schedule; waits for a tick of this pinger in progress on the
    // pinger thread, unless called from it (a handler that frees its client).
    ~TPinger();
    TPinger(const TPinger&) = delete;
    TPinger& operator=(const TPinger&) = delete;

    // The first tick comes an interval from now. Once; raises when the
    // pinger thread cannot start.
    void Start();
    // Call once the outstanding ping was answered (cleared): the tick's wait
    // for it ends.
    void Answered();

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

}  // namespace korvex
