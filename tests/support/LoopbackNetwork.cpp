#include "tests/support/LoopbackNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex::testsupport {

namespace {

std::string Failed(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool WriteProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Without root: a user namespace in which we are root, so that we may make
// the network namespace and bring its loopback up.
std::string EnterAsUser(int rootError) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return Failed("unshare(CLONE_NEWNET)", rootError) + "; " + Failed("in a user namespace", errno);
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return Failed("mapping the user namespace", errno);
    return {};
}

std::string LoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failed("socket", errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        why = Failed("reading the loopback's flags", errno);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) why = Failed("bringing the loopback up", errno);
    }
    ::close(fd);
    return why;
}

}  // namespace

std::string EnterLoopbackOnlyNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        if (std::string why = EnterAsUser(errno); !why.empty()) return why;
    }
    return LoopbackUp();
}

}  // namespace korvex::testsupport
