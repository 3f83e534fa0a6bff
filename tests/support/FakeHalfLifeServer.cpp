#include "tests/support/FakeHalfLifeServer.h"

namespace korvex::testsupport {

namespace {
const std::string kOutOfBand("\xFF\xFF\xFF\xFF", 4);
}

FakeHalfLifeServer::FakeHalfLifeServer() : FakeHalfLifeServer(Behaviour{}) {}

FakeHalfLifeServer::FakeHalfLifeServer(Behaviour behaviour)
    : FBehaviour(std::move(behaviour)), FServer([this](const std::string& r) { return Handle(r); }) {}

std::vector<std::string> FakeHalfLifeServer::Commands() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCommands;
}

std::vector<std::string> FakeHalfLifeServer::Malformed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMalformed;
}

std::string FakeHalfLifeServer::ChallengeDatagram(const std::string& challenge) {
    return kOutOfBand + "challenge rcon " + challenge + "\n" + std::string(1, '\0');
}

std::string FakeHalfLifeServer::Print(const std::string& text) { return kOutOfBand + "l" + text + std::string(1, '\0'); }

std::string FakeHalfLifeServer::SplitPart(std::int32_t replyId, int index, int count, const std::string& bytes) {
    std::string out("\xFE\xFF\xFF\xFF", 4);
    auto id = static_cast<std::uint32_t>(replyId);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((id >> (8 * i)) & 0xFF);
    out += static_cast<char>((index << 4) | (count & 0x0F));
    return out + bytes;
}

Datagrams FakeHalfLifeServer::StatusAnswer(const std::string& text) { return {{Print(text)}, {kOutOfBand}}; }

Datagrams FakeHalfLifeServer::Handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (request == kOutOfBand + "challenge rcon\n") {
        if (FBehaviour.ChallengeAnswer) return *FBehaviour.ChallengeAnswer;
        return {{ChallengeDatagram(FBehaviour.Challenge)}};
    }
    // FF FF FF FF "rcon " challenge ' ' '"' password '"' ' ' command
    const std::string head = kOutOfBand + "rcon ";
    if (request.compare(0, head.size(), head) != 0) {
        FMalformed.push_back(request);
        return {};
    }
    std::size_t blank = request.find(' ', head.size());
    if (blank == std::string::npos || blank + 1 >= request.size() || request[blank + 1] != '"') {
        FMalformed.push_back(request);
        return {};
    }
    std::string challenge = request.substr(head.size(), blank - head.size());
    std::size_t close = request.find('"', blank + 2);
    if (close == std::string::npos || close + 1 >= request.size() || request[close + 1] != ' ') {
        FMalformed.push_back(request);
        return {};
    }
    std::string password = request.substr(blank + 2, close - blank - 2);
    std::string command = request.substr(close + 2);
    if (challenge != FBehaviour.Challenge) return {{Print("Bad challenge.\n")}};
    if (password != FBehaviour.Password) return {{Print("Bad rcon_password.\n")}};
    FCommands.push_back(command);
    if (FBehaviour.CommandAnswer) return FBehaviour.CommandAnswer(command);
    if (command == "status" && !FStatusReply.empty()) return StatusAnswer(FStatusReply);
    return {{Print("ran " + command)}};
}

}  // namespace korvex::testsupport
