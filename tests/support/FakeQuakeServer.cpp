#include "tests/support/FakeQuakeServer.h"

namespace korvex::testsupport {

namespace {
const std::string kOutOfBand("\xFF\xFF\xFF\xFF", 4);
}

FakeQuakeServer::FakeQuakeServer() : FakeQuakeServer(Behaviour{}) {}

FakeQuakeServer::FakeQuakeServer(Behaviour behaviour)
    : FBehaviour(std::move(behaviour)), FServer([this](const std::string& r) { return Handle(r); }) {}

std::vector<std::string> FakeQuakeServer::Commands() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCommands;
}

std::vector<std::string> FakeQuakeServer::Malformed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMalformed;
}

std::string FakeQuakeServer::Print(const std::string& text) { return kOutOfBand + "print\n" + text; }

Datagrams FakeQuakeServer::Handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(FMutex);
    const std::string head = kOutOfBand + "rcon ";
    if (request.size() <= head.size() || request.compare(0, head.size(), head) != 0 || request.back() != '\0' ||
        request.find('\0') != request.size() - 1) {
        FMalformed.push_back(request);
        return {};
    }
    std::string inner = request.substr(head.size(), request.size() - head.size() - 1);
    std::size_t blank = inner.find(' ');
    if (blank == std::string::npos) {
        FMalformed.push_back(request);
        return {};
    }
    if (inner.substr(0, blank) != FBehaviour.Password) return {{Print("Bad rconpassword.\n")}};
    std::string command = inner.substr(blank + 1);
    FCommands.push_back(command);
    if (FBehaviour.CommandAnswer) return FBehaviour.CommandAnswer(command);
    if (command == "status" && !FStatusReply.empty()) return {{Print(FStatusReply)}};
    return {{Print("ran " + command)}};
}

}  // namespace korvex::testsupport
