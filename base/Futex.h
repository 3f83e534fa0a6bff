// Sleeping on a 32-bit word until another thread of the process changes it
// and says so (the Linux futex, process-private).
//
// Contract:
// - FutexWait(word, expected, ms) compares and sleeps as one step: when the
//   word no longer holds `expected` it returns at once; otherwise it sleeps
//   until a FutexWake on the word, until `ms` milliseconds have passed, or
//   for no reason at all (a signal, the kernel: a spurious wake-up). It
//   answers false only when the time ran out. Whatever it answers, the
//   caller reads the word again and decides: a true answer does not mean the
//   word changed, a false one does not mean it stayed.
// - A wake that comes between the caller's read of the word and its wait is
//   not lost, provided the waker changes the word before it wakes: the wait
//   then finds the word changed and returns at once.
// - FutexWake(word, count) wakes at most `count` threads asleep on the word
//   (none asleep: nothing, and no wake is kept for later); it answers how
//   many it woke.
// - Neither takes a lock or allocates; both may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvex {

bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint64_t ms);
int FutexWake(std::atomic<std::uint32_t>& word, int count = 1);

}  // namespace korvex
