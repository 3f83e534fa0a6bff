#include "base/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace korvex {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the word in place");

std::uint32_t* Address(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

}  // namespace

bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint64_t ms) {
    const timespec timeout{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    const long result = ::syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
    // EAGAIN: the word had changed already; EINTR: a signal.
    return result == 0 || errno != ETIMEDOUT;
}

int FutexWake(std::atomic<std::uint32_t>& word, int count) {
    const long woken = ::syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    // The word is ours and valid: the call cannot fail.
    return woken < 0 ? 0 : static_cast<int>(woken);
}

}  // namespace korvex
