#include "scripting/ScriptObjects.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "core/ObjectNode.h"
#include "core/Reader.h"
#include "core/StringList.h"
#include "scripting/Script.h"

namespace korvex {

namespace {

template <class T>
bool Is(const TObject& object) {
    return dynamic_cast<const T*>(&object) != nullptr;
}

bool LeafOwned(const TObject& object) { return static_cast<const TObjectLeaf&>(object).Parent() != nullptr; }
void LeafRelease(TObject& object) { static_cast<TObjectLeaf&>(object).Release(); }

bool ReaderOwned(const TObject& object) { return static_cast<const TReader&>(object).Parent() != nullptr; }
void ReaderRelease(TObject& object) {
    auto& input = static_cast<TReader&>(object);
    // An input with a thread is freed by its thread once asked to close
    // (one that never ran is started for that); one without is freed here.
    if (input.HasThread()) input.CloseQuietly();
    else delete &input;
}

}  // namespace

const std::vector<TScriptOwnershipRule>& ScriptOwnershipRules() {
    static const std::vector<TScriptOwnershipRule> rules = {
        {&Is<TObjectLeaf>, &LeafOwned, &LeafRelease},
        {&Is<TReader>, &ReaderOwned, &ReaderRelease},
    };
    return rules;
}

namespace {

const TScriptOwnershipRule* RuleOf(const TObject& object) {
    for (const TScriptOwnershipRule& rule : ScriptOwnershipRules())
        if (rule.Matches(object)) return &rule;
    return nullptr;
}

}  // namespace

bool ScriptObjectOwned(const TObject& object) {
    const TScriptOwnershipRule* rule = RuleOf(object);
    return rule && rule->Owned(object);
}

void ReleaseScriptObject(TObject& object) {
    if (const TScriptOwnershipRule* rule = RuleOf(object)) rule->Release(object);
    else delete &object;
}

bool MadeByScript(const ks::TKsExec& exec, const TObject& object) {
    const TScript* script = ScriptOfExec(exec);
    return script && std::find(script->Made.begin(), script->Made.end(), object.Handle()) != script->Made.end();
}

TObject* AdoptMadeObject(ks::TKsExec& exec, std::unique_ptr<TObject> made) {
    TScript* script = ScriptOfExec(exec);
    if (!script) throw EInvalidOperation("Objects are made by scripts only");
    // What a script keeps in its lists is script memory (its limit is the
    // setting Script.MemoryLimit).
    if (auto* list = dynamic_cast<TStringList*>(made.get())) list->CountAsScriptMemory();
    script->Made.push_back(made->Handle());
    return made.release();
}

}  // namespace korvex
