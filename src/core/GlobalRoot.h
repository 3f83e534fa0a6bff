// A global root of the interpreter ("alias", "var", "log", "timer", "input",
// "gameserver", ...): the one object of its unit, reached by its keywords
// through the root table (Command.h) and written in its section of the
// settings dump. Each root is its facts; TGlobalRoot does the rest:
//
//   TGlobalRoot<TTimerList> gTimerList{{.Name = "timer", .Keywords = {"timer"},
//                                       .Order = TRootKeyword::Timer, .Section = TSettingsSection::Timer}};
//   void CreateGlobalTimerList() { gTimerList.Create(); }
//
// Create and Free take the global command lock; Get is read under it. Free
// unregisters the root and sets it to none before the object is freed, so a
// thread that takes the lock next finds no root rather than a freed one.
#pragma once

#include <memory>
#include <string>

#include "base/CritSection.h"
#include "core/Command.h"

namespace korvex {

template <class T>
struct TRootFacts {
    const char* Name;  // the root table's key
    TStringArray Keywords;
    TRootKeyword Order;
    TSettingsSection Section;
    // Sets the new object up (its path, its defaults, the seams it fills)
    // before the root is registered.
    void (*Created)(T&) = nullptr;
    // Undoes what Created did to others, once the root is none and before the
    // object is freed.
    void (*Freeing)(T&) = nullptr;
    // A child reached by its bare name when nothing else matched.
    TObjectLeaf* (*FindByName)(T&, const std::string&) = nullptr;
};

template <class T>
class TGlobalRoot {
public:
    explicit TGlobalRoot(TRootFacts<T> facts) : FFacts(std::move(facts)) {}
    // A root still set when the program ends is left to it: freeing it then
    // could need what static destruction has already taken.
    ~TGlobalRoot() { static_cast<void>(FObject.release()); }
    TGlobalRoot(const TGlobalRoot&) = delete;
    TGlobalRoot& operator=(const TGlobalRoot&) = delete;

    T* Get() const { return FObject.get(); }

    void Create() {
        TLockHold hold(GlobalCommandLock());
        FObject = std::make_unique<T>();
        if (FFacts.Created) FFacts.Created(*FObject);
        RegisterRoot(Root());
    }

    void Free() {
        TLockHold hold(GlobalCommandLock());
        UnregisterRoot(FFacts.Name);
        std::unique_ptr<T> object = std::move(FObject);
        if (object && FFacts.Freeing) FFacts.Freeing(*object);
    }

private:
    TCommandRoot Root() {
        TCommandRoot root;
        root.Name = FFacts.Name;
        root.Keywords = FFacts.Keywords;
        root.Order = FFacts.Order;
        root.Section = FFacts.Section;
        root.Run = [this](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr,
                          TEnviroment*) { return FObject ? FObject->Run(cmd, params, paramStr) : std::string(); };
        root.Settings = [this] { return FObject ? FObject->Settings() : std::string(); };
        if (FFacts.FindByName)
            root.FindByName = [this](const std::string& name) -> TObjectLeaf* {
                return FObject ? FFacts.FindByName(*FObject, name) : nullptr;
            };
        return root;
    }

    const TRootFacts<T> FFacts;
    std::unique_ptr<T> FObject;
};

}  // namespace korvex
