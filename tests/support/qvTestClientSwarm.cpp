#include "qvTestClientSwarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "qvTestClientHandshake.h"
#include "qvTestClientPackets.h"

namespace korvex::testclient {

enum class Phase { Connecting, Answer, Block, Session, Done };

struct TestClientSwarm::Client {
    int fd = -1;
    Phase phase = Phase::Connecting;
    std::string in, out;
    std::unique_ptr<ClientCipherSession> session;
    bool wantWrite = true;
};

TestClientSwarm::TestClientSwarm(Options options) : options_(std::move(options)) {
    key_ = options_.HandshakeKey.empty() ? std::string(DefaultHandshakeKey()) : options_.HandshakeKey;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw ESocketError(std::string("epoll_create1: ") + std::strerror(errno));
}

TestClientSwarm::~TestClientSwarm() {
    CloseAll();
    if (epoll_ >= 0) ::close(epoll_);
}

std::size_t TestClientSwarm::RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

void TestClientSwarm::Open(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto c = std::make_unique<Client>();
        c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->fd < 0) throw ESocketError(std::string("socket: ") + std::strerror(errno));
        if (!options_.SourceIps.empty()) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            const std::string& ip = options_.SourceIps[nextSource_++ % options_.SourceIps.size()];
            if (::inet_pton(AF_INET, ip.c_str(), &source.sin_addr) != 1 ||
                ::bind(c->fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(c->fd);
                throw ESocketError("Cannot bind to source address " + ip);
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(options_.Port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (stats_.Opened == 0) stats_.FirstOpenMs = platform::MonotonicMs();
        ++stats_.Opened;
        c->out = VersionHello(options_.Version);
        if (::connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
            const std::string why = std::string("connect: ") + std::strerror(errno);
            clients_.push_back(std::move(c));
            Finish(*clients_.back(), true, why);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.ptr = c.get();
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
        clients_.push_back(std::move(c));
    }
}

std::size_t TestClientSwarm::OpenCount() const {
    std::size_t n = 0;
    for (const auto& c : clients_)
        if (c->phase != Phase::Done) ++n;
    return n;
}

void TestClientSwarm::Pump(int ms, const std::function<bool()>& until) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(ms);
    epoll_event events[256];
    for (;;) {
        if (until && until()) return;
        const std::uint64_t now = platform::MonotonicMs();
        if (now >= deadline) return;
        const int wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, 50));
        const int n = ::epoll_wait(epoll_, events, 256, wait);
        if (n < 0 && errno != EINTR) throw ESocketError(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n; ++i) Handle(*static_cast<Client*>(events[i].data.ptr), events[i].events);
    }
}

void TestClientSwarm::Watch(Client& c) {
    const bool want = !c.out.empty() || c.phase == Phase::Connecting;
    if (want == c.wantWrite) return;
    c.wantWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
}

void TestClientSwarm::Handle(Client& c, std::uint32_t events) {
    if (c.phase == Phase::Done) return;
    if (c.phase == Phase::Connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return Finish(c, true, std::string("connect: ") + std::strerror(err));
        c.phase = Phase::Answer;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadFrom(c);
    if (c.phase != Phase::Done && (events & EPOLLOUT)) Flush(c);
    if (c.phase != Phase::Done) Watch(c);
}

void TestClientSwarm::ReadFrom(Client& c) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            Process(c);
            if (c.phase != Phase::Done) Finish(c, false, "closed by the daemon");
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Finish(c, true, std::string("recv: ") + std::strerror(errno));
    }
    Process(c);
}

void TestClientSwarm::Process(Client& c) {
    try {
        for (;;) {
            if (c.phase == Phase::Answer) {
                if (c.in.size() < 4) return;
                const std::int32_t answer = ReadInt32BE(c.in);
                c.in.erase(0, 4);
                if (answer != options_.Version) {
                    ++stats_.Refused;
                    return Finish(c, false, "refused with " + std::to_string(answer));
                }
                c.phase = Phase::Block;
            } else if (c.phase == Phase::Block) {
                if (c.in.size() < HandshakeBlockSize) return;
                const HandshakeKeys keys = KeysFromEncryptedBlock(c.in.substr(0, HandshakeBlockSize), key_);
                c.in.erase(0, HandshakeBlockSize);
                c.session = std::make_unique<ClientCipherSession>(keys.MakeSession());
                c.phase = Phase::Session;
                ++stats_.Accepted;
                stats_.LastAcceptMs = platform::MonotonicMs();
            } else if (c.phase == Phase::Session) {
                if (c.in.size() < 4) return;
                const std::int32_t length = ReadInt32BE(c.in);
                if (length <= 0 || length > (16 << 20))
                    return Finish(c, true, "frame length " + std::to_string(length));
                if (c.in.size() < 4 + static_cast<std::size_t>(length)) return;
                const Packet p = c.session->OpenPacket(std::string_view(c.in).substr(4, static_cast<std::size_t>(length)));
                c.in.erase(0, 4 + static_cast<std::size_t>(length));
                ++stats_.Packets;
                auto* m = std::get_if<MessagePacket>(&p.Body);
                if (options_.EchoPings && m && m->Code == toclient::Ping) {
                    c.out += c.session->SealPacket(MessagePacket{todaemon::PingEcho, m->Param, ""});
                    ++stats_.PingsEchoed;
                    Flush(c);
                }
            } else {
                return;
            }
        }
    } catch (const std::exception& e) {
        Finish(c, true, e.what());
    }
}

void TestClientSwarm::Flush(Client& c) {
    while (!c.out.empty() && c.phase != Phase::Done && c.phase != Phase::Connecting) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return Finish(c, true, std::string("send: ") + std::strerror(errno));
    }
}

void TestClientSwarm::Finish(Client& c, bool failed, const std::string& why) {
    if (c.phase == Phase::Done) return;
    c.phase = Phase::Done;
    ++stats_.Closed;
    if (failed) {
        ++stats_.Failed;
        stats_.LastError = why;
    }
    if (c.fd >= 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
    }
    c.in.clear();
    c.out.clear();
    c.session.reset();
}

void TestClientSwarm::CloseAll() {
    for (auto& c : clients_)
        if (c->phase != Phase::Done) {
            if (c->fd >= 0) {
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
                ::close(c->fd);
                c->fd = -1;
            }
            c->phase = Phase::Done;
        }
}

}  // namespace korvex::testclient
