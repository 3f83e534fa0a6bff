// Host objects a script's constructors make. The script that made one keeps
// its handle (TScript::Made) until something else takes it over: a node it
// is added to, a list, a ban file. What nothing holds when the script goes
// is freed then, after FINALIZATION, newest first; `destroy` frees such an
// object at once.
//
// Which classes an owner can hold, and how a free object is released, is one
// table (ScriptOwnershipRules): the first row whose Matches takes the object
// decides. A class no row takes is never held and is freed by delete.
//
// Threads and locks: everything here runs under the global command lock, on
// the thread that runs the script.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/TObject.h"
#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex {

class TScript;

// The script whose executor this is (nullptr: an executor no TScript made).
TScript* ScriptOfExec(const ks::TKsExec& exec);

// Registers the made object with the executor's script. Without a script
// (a bare executor) it frees the object and raises EInvalidOperation.
TObject* AdoptMadeObject(ks::TKsExec& exec, std::unique_ptr<TObject> made);

// Hands an object a script's constructor made to that script; returns it.
template <class C>
C* AdoptScriptObject(ks::TKsExec& exec, std::unique_ptr<C> made) {
    C* object = made.get();
    AdoptMadeObject(exec, std::unique_ptr<TObject>(made.release()));
    return object;
}

namespace detail {
template <class C, class... P>
C* MakeForScript(ks::TKsExec& exec, P... args) {
    return AdoptScriptObject(exec, std::make_unique<C>(std::move(args)...));
}
}  // namespace detail

// The constructor routine of a binding row: new C(args...) handed to the
// script. P are the C++ parameter types the wrapper reads.
//   KsRowConstructor("Constructor Create( CaseSensitive : Boolean)", KsScriptConstructor<TStringPair, bool>())
//   KsRowFactory("Create", KsScriptConstructor<TStringList>())
template <class C, class... P>
const ks::TKsHostRoutine* KsScriptConstructor() {
    return ks::KsFunction<&detail::MakeForScript<C, P...>>();
}

// How a class's script-made objects are held and freed.
struct TScriptOwnershipRule {
    bool (*Matches)(const TObject&);   // usually a dynamic_cast test
    bool (*Owned)(const TObject&);     // something else holds it and will free it
    void (*Release)(TObject&);         // frees one nothing holds
};

const std::vector<TScriptOwnershipRule>& ScriptOwnershipRules();

// Whether the executor's script made the object (and still answers for it).
bool MadeByScript(const ks::TKsExec& exec, const TObject& object);

// Whether something other than the script holds the object now.
bool ScriptObjectOwned(const TObject& object);
// Frees an object nothing holds, by its rule.
void ReleaseScriptObject(TObject& object);

}  // namespace korvex
