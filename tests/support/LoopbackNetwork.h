// A network namespace of the process's own whose only device is the loopback,
// brought up: the process and every child it starts afterwards reach
// 127.0.0.1 and nothing beyond, so a real peer that would talk to master
// servers or the internet cannot. Root makes one directly; another user gets
// one inside a user namespace of its own where the kernel allows that.
#pragma once

#include <string>

namespace korvex::testsupport {

// Call it before any thread starts: the namespace is the calling thread's,
// and threads running already stay outside it. Answers "" once inside with
// the loopback up, else why not; then the process may be left in a namespace
// without a usable network, and what needs one should be skipped.
std::string EnterLoopbackOnlyNetwork();

}  // namespace korvex::testsupport
