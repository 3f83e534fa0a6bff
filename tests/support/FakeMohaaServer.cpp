#include "tests/support/FakeMohaaServer.h"

namespace korvex::testsupport {

namespace {
const std::string kOutOfBand("\xFF\xFF\xFF\xFF", 4);
}

FakeMohaaServer::FakeMohaaServer() : FakeMohaaServer(Behaviour{}) {}

FakeMohaaServer::FakeMohaaServer(Behaviour behaviour)
    : FBehaviour(std::move(behaviour)), FServer([this](const std::string& r) { return Handle(r); }) {}

std::vector<std::string> FakeMohaaServer::Commands() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCommands;
}

std::vector<std::string> FakeMohaaServer::Malformed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMalformed;
}

std::string FakeMohaaServer::Print(const std::string& text) { return kOutOfBand + "\x01" + "print\n" + text; }

Datagrams FakeMohaaServer::Handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(FMutex);
    const std::string head = kOutOfBand + "\x02" + "rcon \"";
    const std::string tail = FBehaviour.Kind == Dialect::Mohaa ? std::string(" \0", 2) : std::string(1, '\0');
    if (request.size() < head.size() + tail.size() || request.compare(0, head.size(), head) != 0 ||
        request.compare(request.size() - tail.size(), tail.size(), tail) != 0) {
        FMalformed.push_back(request);
        return {};
    }
    std::string inner = request.substr(head.size(), request.size() - head.size() - tail.size());
    std::size_t close = inner.find("\" ");
    if (close == std::string::npos || inner.find('\0') != std::string::npos) {
        FMalformed.push_back(request);
        return {};
    }
    std::string password = inner.substr(0, close);
    std::string command = inner.substr(close + 2);
    if (password != FBehaviour.Password) return {{Print("Bad rconpassword.\n")}};
    FCommands.push_back(command);
    if (FBehaviour.CommandAnswer) return FBehaviour.CommandAnswer(command);
    if (command == "status" && !FStatusReply.empty()) return {{Print(FStatusReply)}};
    return {{Print("ran " + command)}};
}

}  // namespace korvex::testsupport
