#include "base/CritSection.h"

#include <chrono>
#include <thread>

namespace korvex {

bool TCriticalSection::EnterUnlessAborted(const std::atomic<bool>& abort) {
    for (;;) {
        if (abort.load()) return false;
        if (TryEnter()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
