#include "scripting/ScriptEventTable.h"

#include "scriptengine/utils/uKsUtils.h"

namespace korvex {

using script_event_detail::TFit;

#define KORVEX_SCRIPT_EVENT_CHECK(event, procedure, reach, parameters, outside, ...)                         \
    static_assert(TFit<TScriptEventSignature<TScriptEvent::event>::Type>::TakesParameters(parameters),         \
                  #procedure ": the script parameters do not take the C++ ones");                              \
    static_assert(TFit<TScriptEventSignature<TScriptEvent::event>::Type>::OutsideTexts(outside),               \
                  #procedure ": an outside text must be a String value");                                       \
    static_assert(ScriptEventSource(TScriptEvent::event).Event == TScriptEvent::event);
KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_EVENT_CHECK)
#undef KORVEX_SCRIPT_EVENT_CHECK

namespace {

// The type name the compiler gives the export check: its two aliases
// resolved, the rest as declared, upper case.
std::string CheckedTypeName(std::string_view type) {
    const std::string upper = ks::UpperAscii(type);
    if (upper == "INTEGER") return "LONGINT";
    if (upper == "CARDINAL") return "LONGWORD";
    return upper;
}

TScriptEventRow MakeRow(const TScriptEventSource& source) {
    TScriptEventRow row{source.Event, ks::UpperAscii(source.Procedure), "0", "Procedure " + std::string(source.Procedure),
                        source.Reach, source.Outside};
    const script_event_detail::TParameters parameters = script_event_detail::ParseParameters(source.Parameters);
    for (std::size_t i = 0; i < parameters.Count; ++i)
        row.Check += (parameters.Items[i].ByRef ? " !" : " @") + CheckedTypeName(parameters.Items[i].Type);
    if (parameters.Count) row.Declaration += "( " + std::string(source.Parameters) + ")";
    return row;
}

}  // namespace

const std::vector<TScriptEventRow>& ScriptEventRows() {
    static const std::vector<TScriptEventRow> rows = [] {
        std::vector<TScriptEventRow> made;
        for (const TScriptEventSource& source : kScriptEventSources) made.push_back(MakeRow(source));
        return made;
    }();
    return rows;
}

const TScriptEventRow& ScriptEventRow(TScriptEvent event) { return ScriptEventRows()[static_cast<std::size_t>(event)]; }

const std::vector<TScriptEventOutsideText>& ScriptEventOutsideTexts() {
    static const std::vector<TScriptEventOutsideText> texts = [] {
        std::vector<TScriptEventOutsideText> made;
        for (const TScriptEventSource& source : kScriptEventSources)
            for (std::uint8_t i = 0; i < 32; ++i)
                if ((source.Outside >> i) & 1u) made.push_back({source.Event, i});
        return made;
    }();
    return texts;
}

bool IsOutsideText(TScriptEvent event, std::size_t argument) {
    return argument < 32 && ((ScriptEventSource(event).Outside >> argument) & 1u) != 0;
}

}  // namespace korvex
