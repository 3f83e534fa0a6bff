#include "core/ScriptEvents.h"

#include <atomic>

namespace korvex {

namespace {

TScriptEvents gNoEvents;
std::atomic<TScriptEvents*> gSink{nullptr};

}  // namespace

TScriptEvents& ScriptEvents() {
    TScriptEvents* sink = gSink.load();
    return sink ? *sink : gNoEvents;
}

void SetScriptEvents(TScriptEvents* sink) { gSink.store(sink); }

}  // namespace korvex
