// The execution context of one command source (an input, a timer firing, a
// trigger): the stack of root paths that "cd" and "exit" move through, the
// source's password, its local aliases, the input it belongs to, whether it has
// a connection, and the two events by which "exit" and "shutdown" close it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/Alias.h"
#include "core/StringFunctions.h"
#include "base/TObject.h"

namespace korvex {

// An object kept by its handle: once the object is freed it reads as none,
// so whoever set it (an input, a script) may free it first.
class TObjectHandleRef {
public:
    TObjectHandleRef& operator=(const TObject* object) {
        FHandle = object ? object->Handle() : 0;
        return *this;
    }
    TObject* Get() const { return TObject::Resolve(FHandle); }

private:
    THandle FHandle = 0;
};

class TEnviroment : public TObject {
public:
    TEnviroment(const std::string& root, bool withConnection);
    ~TEnviroment() override;
    std::string ClassName() const override { return "TEnviroment"; }

    virtual std::string GetRoot();
    // Pushes the root when the environment has a connection; `ok` tells which.
    virtual std::string PushRoot(const std::string& root, bool& ok);
    // Removes the current root (with a connection); `root` becomes the new
    // current one. True when a root is left.
    virtual bool PopRoot(std::string& root);
    void SetRoot(const std::string& root);

    // Fire the events; raise when no handler is set.
    void Exit(std::string& answer);
    void Terminate();

    TAlias& Alias() { return *FAlias; }

    std::function<void(std::string&)> OnExecExit;
    std::function<void()> OnTerminate;
    bool WithConnection;
    std::string Password;
    // The input the environment belongs to, if any.
    TObjectHandleRef Reader;

private:
    std::unique_ptr<TAlias> FAlias;
    TStringStack FRoots;
};

}  // namespace korvex
