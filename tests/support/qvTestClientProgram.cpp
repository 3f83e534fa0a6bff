#include "qvTestClientProgram.h"

#include <chrono>
#include <exception>

namespace korvex::testclient {

namespace {

constexpr int kPollMs = 50;

}  // namespace

TestClientProgram::TestClientProgram(std::uint16_t port, std::int32_t version) : connection_(port) {
    if (!connection_.Handshake(version).Accepted) throw EClientProtocol("The daemon refused the handshake");
    localAddress_ = connection_.LocalAddress();
    thread_ = std::thread([this] { Serve(); });
}

TestClientProgram::~TestClientProgram() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    connection_.Close();
}

void TestClientProgram::SetShot(Shot shot) {
    std::lock_guard hold(lock_);
    shot_ = std::move(shot);
}

void TestClientProgram::SetPieceFault(PieceFault fault) {
    std::lock_guard hold(lock_);
    fault_ = fault;
}

void TestClientProgram::SetStatusAnswer(std::function<std::optional<StatusPacket>(const StatusPacket&)> answer) {
    std::lock_guard hold(lock_);
    statusAnswer_ = std::move(answer);
}

void TestClientProgram::SetDigests(const Digest& process, const Digest& file) {
    std::lock_guard hold(lock_);
    digests_ = ProcessPacket{};
    digests_->ProcessDigest = process;
    digests_->FileDigest = file;
}

void TestClientProgram::SetScanAnswer(std::optional<MessagePacket> answer) {
    std::lock_guard hold(lock_);
    scanAnswer_ = std::move(answer);
}

void TestClientProgram::SetEchoPings(bool echo) {
    std::lock_guard hold(lock_);
    echoPings_ = echo;
}

void TestClientProgram::Send(const PacketBody& body, std::int32_t flags) { SendLocked(body, flags); }

void TestClientProgram::SendLocked(const PacketBody& body, std::int32_t flags) {
    std::lock_guard hold(sendLock_);
    connection_.SendPacket(body, flags);
}

void TestClientProgram::Announce() {
    QVPacket announcement;
    {
        std::lock_guard hold(lock_);
        if (!shot_) throw EClientProtocol("No shot to announce");
        announcement = AnnouncementLocked(0);
    }
    Send(announcement);
}

QVPacket TestClientProgram::AnnouncementLocked(std::int32_t method) const {
    QVPacket a;
    a.Width = shot_->Width;
    a.Height = shot_->Height;
    a.Compression = shot_->Compression;
    a.Size = shot_->AnnouncedSize.value_or(static_cast<std::int32_t>(shot_->Image.size()));
    a.Method = method;
    a.Time = shot_->Time;
    return a;
}

std::vector<Packet> TestClientProgram::Received() const {
    std::lock_guard hold(lock_);
    return received_;
}

std::optional<Packet> TestClientProgram::WaitFor(const std::function<bool(const Packet&)>& match, int timeoutMs,
                                                 std::size_t from) const {
    std::unique_lock hold(lock_);
    std::optional<Packet> found;
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (std::size_t i = from; i < received_.size(); ++i)
            if (match(received_[i])) {
                found = received_[i];
                return true;
            }
        return false;
    });
    return found;
}

bool TestClientProgram::WaitUntil(const std::function<bool(const std::vector<Packet>&)>& done, int timeoutMs) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done(received_); });
}

bool TestClientProgram::WaitClosed(int timeoutMs) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return closed_; });
}

bool TestClientProgram::Closed() const {
    std::lock_guard hold(lock_);
    return closed_;
}

bool TestClientProgram::IsMessage(const Packet& p, std::int32_t code) {
    const auto* m = std::get_if<MessagePacket>(&p.Body);
    return m && m->Code == code;
}

bool TestClientProgram::IsImageRequest(const Packet& p) {
    const auto* image = std::get_if<ImagePacket>(&p.Body);
    return image && !image->Data && image->Offset >= 0;
}

bool TestClientProgram::IsAcknowledgement(const Packet& p) {
    const auto* image = std::get_if<ImagePacket>(&p.Body);
    return image && !image->Data && image->Offset == -1 && image->Count == -1;
}

void TestClientProgram::Serve() {
    while (!stop_) {
        try {
            Packet p = connection_.ReceivePacket(kPollMs);
            // Answered before it is recorded: a packet a test has seen has had
            // the answer that was set when it came.
            std::exception_ptr failed;
            try {
                Answer(p);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard hold(lock_);
                received_.push_back(p);
            }
            changed_.notify_all();
            if (failed) std::rethrow_exception(failed);
        } catch (const EReadTimeout&) {
            // Nothing arrived: look at the stop flag again.
        } catch (const std::exception&) {
            // The daemon closed, or sent what the client program cannot read:
            // the program ends its session either way.
            std::lock_guard hold(lock_);
            closed_ = true;
            changed_.notify_all();
            return;
        }
    }
}

void TestClientProgram::Answer(const Packet& p) {
    if (const auto* m = std::get_if<MessagePacket>(&p.Body)) {
        bool echo;
        {
            std::lock_guard hold(lock_);
            echo = echoPings_;
        }
        if (m->Code == toclient::Ping && echo) SendLocked(MessagePacket{todaemon::PingEcho, m->Param, ""});
        return;
    }
    if (const auto* request = std::get_if<QVPacket>(&p.Body)) {
        std::optional<QVPacket> announcement;
        {
            std::lock_guard hold(lock_);
            if (shot_) announcement = AnnouncementLocked(request->Method);
        }
        if (announcement) SendLocked(*announcement);
        return;
    }
    if (const auto* image = std::get_if<ImagePacket>(&p.Body)) {
        if (IsImageRequest(p)) AnswerPiece(*image);
        return;
    }
    if (const auto* query = std::get_if<StatusPacket>(&p.Body)) {
        std::optional<StatusPacket> answer;
        {
            std::lock_guard hold(lock_);
            if (statusAnswer_) answer = statusAnswer_(*query);
        }
        if (answer) SendLocked(*answer);
        return;
    }
    if (const auto* query = std::get_if<ProcessPacket>(&p.Body)) {
        std::optional<ProcessPacket> answer;
        {
            std::lock_guard hold(lock_);
            answer = digests_;
        }
        if (answer) {
            answer->ProcessStart = query->ProcessStart;
            answer->ProcessStop = query->ProcessStop;
            answer->FileStart = query->FileStart;
            answer->FileStop = query->FileStop;
            SendLocked(*answer);
        }
        return;
    }
    if (std::holds_alternative<SearchPacket>(p.Body)) {
        std::optional<MessagePacket> answer;
        {
            std::lock_guard hold(lock_);
            answer = scanAnswer_;
        }
        if (answer) SendLocked(*answer);
    }
}

void TestClientProgram::AnswerPiece(const ImagePacket& request) {
    std::string image;
    PieceFault fault;
    {
        std::lock_guard hold(lock_);
        if (!shot_) return;
        image = shot_->Image;
        fault = fault_;
    }
    const auto offset = static_cast<std::size_t>(request.Offset);
    const std::string bytes = offset < image.size() ? image.substr(offset, static_cast<std::size_t>(request.Count))
                                                    : std::string();
    switch (fault) {
        case PieceFault::None:
            SendLocked(ImagePacket::Chunk(request.Offset, bytes));
            break;
        case PieceFault::WrongOffset:
            SendLocked(ImagePacket::Chunk(request.Offset + 1, bytes));
            break;
        case PieceFault::NoData:
            SendLocked(ImagePacket{request.Offset, request.Count, std::nullopt});
            break;
        case PieceFault::Surplus:
            SendLocked(ImagePacket::Chunk(request.Offset, bytes + "surplus"));
            break;
        case PieceFault::Silence:
            return;
    }
    ++piecesServed_;
}

}  // namespace korvex::testclient
