#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Exceptions.h"

namespace korvex::platform {

namespace {

[[noreturn]] void Fail(int error) { throw EInOutError(std::strerror(error)); }

class Fd {
public:
    explicit Fd(int fd) : FFd(fd) {}
    ~Fd() {
        if (FFd >= 0) ::close(FFd);
    }
    int get() const { return FFd; }
    int release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

private:
    int FFd;
};

// A symbolic link is written through, not replaced by a plain file.
std::string ResolveTarget(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

}  // namespace

std::vector<std::string> ListRegularFiles(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) Fail(errno);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st{};
            std::string full = (directory.empty() ? std::string(".") : directory) + "/" + name;
            regular = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

void WriteFileReplacing(const std::string& path, const std::string& data, mode_t newMode, bool forceMode) {
    std::string target = ResolveTarget(path);
    mode_t mode = newMode;
    struct stat st{};
    if (!forceMode && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string temp = target + ".tmpXXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) Fail(errno);
    auto abandon = [&](int error) {
        ::unlink(temp.c_str());
        Fail(error);
    };
    if (::fchmod(fd.get(), mode) != 0) abandon(errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) abandon(errno);
    if (::close(fd.release()) != 0) abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) abandon(errno);
}

std::string ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) Fail(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(EISDIR);
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > maxBytes - data.size()) throw EInOutError("File too large");
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace korvex::platform
