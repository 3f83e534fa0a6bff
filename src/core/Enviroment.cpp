#include "core/Enviroment.h"

#include "base/Exceptions.h"

namespace korvex {

TEnviroment::TEnviroment(const std::string& root, bool withConnection)
    : WithConnection(withConnection), FAlias(std::make_unique<TAlias>()) {
    FRoots.Push(root);
}

TEnviroment::~TEnviroment() = default;

std::string TEnviroment::GetRoot() {
    std::string root;
    FRoots.Peek(root);
    return root;
}

std::string TEnviroment::PushRoot(const std::string& root, bool& ok) {
    ok = WithConnection;
    if (!WithConnection) return "Cannot change root with connectionless enviroments";
    FRoots.Push(root);
    return "New root set to \"" + root + "\"";
}

bool TEnviroment::PopRoot(std::string& root) {
    if (!WithConnection) return false;
    std::string dropped;
    FRoots.Pop(dropped);
    FRoots.Peek(root);
    return FRoots.Count() > 0;
}

void TEnviroment::SetRoot(const std::string& root) {
    FRoots.Clear();
    FRoots.Push(root);
}

void TEnviroment::Exit(std::string& answer) {
    if (!OnExecExit) throw Exception("OnExecExit not set in enviroment");
    OnExecExit(answer);
}

void TEnviroment::Terminate() {
    if (!OnTerminate) throw Exception("OnTerminate not set in enviroment");
    OnTerminate();
}

}  // namespace korvex
