// The script side of the event rows (core/ScriptEvents.h): for each event the
// exported procedure's name, the declaration its export check wants, the
// dispatcher's declaration for scripts, and the arguments as scripts receive
// them. ScriptEventTable.cpp checks, at compile time, that every row's script
// parameters take its C++ ones and that its outside texts are String values.
//
// Tables are built on first use and live for the program; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ScriptEvents.h"
#include "core/StringFunctions.h"
#include "scriptengine/runtime/uKsBindings.h"
#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex {

enum class TScriptEventReach : std::uint8_t { Own, All, Bound };

// A row as written.
struct TScriptEventSource {
    TScriptEvent Event;
    std::string_view Procedure;
    TScriptEventReach Reach;
    std::string_view Parameters;
    std::uint32_t Outside;
};

inline constexpr TScriptEventSource kScriptEventSources[] = {
#define KORVEX_SCRIPT_EVENT_SOURCE(event, procedure, reach, parameters, outside, ...) \
    {TScriptEvent::event, #procedure, TScriptEventReach::reach, parameters, outside},
    KORVEX_SCRIPT_EVENTS(KORVEX_SCRIPT_EVENT_SOURCE)
#undef KORVEX_SCRIPT_EVENT_SOURCE
};
static_assert(std::size(kScriptEventSources) == kScriptEventCount);

constexpr const TScriptEventSource& ScriptEventSource(TScriptEvent event) {
    return kScriptEventSources[static_cast<std::size_t>(event)];
}

// What the compiler and the dispatch use of a row.
struct TScriptEventRow {
    TScriptEvent Event;
    std::string Name;          // the exported procedure, upper case
    std::string Check;         // its declaration as the compiler gives it ("0 @TQVCLIENT @STRING")
    std::string Declaration;   // the dispatcher's for scripts ("Procedure OnClientVersion( Client : ...)")
    TScriptEventReach Reach;
    std::uint32_t Outside;
};

// In the order of the enumeration.
const std::vector<TScriptEventRow>& ScriptEventRows();
const TScriptEventRow& ScriptEventRow(TScriptEvent event);

// An event's argument (0 the first) that carries text from outside.
struct TScriptEventOutsideText {
    TScriptEvent Event;
    std::uint8_t Argument;
};
const std::vector<TScriptEventOutsideText>& ScriptEventOutsideTexts();
bool IsOutsideText(TScriptEvent event, std::size_t argument);

namespace script_event_detail {

// A parameter list as a declaration writes it ("A, B : Integer; var C :
// String"): one entry per name.
struct TParameter {
    bool ByRef = false;
    std::string_view Type;   // as written
};
inline constexpr std::size_t kMaxParameters = 8;
struct TParameters {
    TParameter Items[kMaxParameters] = {};
    std::size_t Count = 0;
    bool Valid = true;
};

constexpr std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

constexpr bool IsName(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Only value and var parameters: a const one would reach the export check
// in a form no row has been tried with.
constexpr TParameters ParseParameters(std::string_view text) {
    TParameters out;
    text = Trim(text);
    while (!text.empty()) {
        const std::size_t semicolon = text.find(';');
        std::string_view group = Trim(text.substr(0, semicolon));
        text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        bool byRef = false;
        if (group.size() > 4 && ks::detail::KsSameName("VAR ", group.substr(0, 4))) {
            byRef = true;
            group = Trim(group.substr(4));
        }
        const std::size_t colon = group.find(':');
        const std::string_view type = colon == std::string_view::npos ? std::string_view() : Trim(group.substr(colon + 1));
        if (!IsName(type) || (semicolon != std::string_view::npos && Trim(text).empty())) {
            out.Valid = false;
            return out;
        }
        for (std::string_view names = group.substr(0, colon);;) {
            const std::size_t comma = names.find(',');
            if (!IsName(Trim(names.substr(0, comma))) || out.Count == kMaxParameters) {
                out.Valid = false;
                return out;
            }
            out.Items[out.Count++] = {byRef, type};
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
    }
    return out;
}

template <class T>
inline constexpr bool kByReference = std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;

template <class T>
inline constexpr bool kStringValue = std::is_same_v<T, const std::string&>;

template <class Signature>
struct TFit;

template <class... T>
struct TFit<void(T...)> {
    // The script parameters take the C++ ones: as many, var where the C++
    // one is a non-const reference, and of a type its trait takes.
    static constexpr bool TakesParameters(std::string_view text) {
        const TParameters p = ParseParameters(text);
        return p.Valid && p.Count == sizeof...(T) &&
               [&]<std::size_t... I>(std::index_sequence<I...>) {
                   return ((p.Items[I].ByRef == kByReference<T> &&
                            ks::KsNamesTake(ks::KsArg<std::remove_cvref_t<T>>::Names, p.Items[I].Type)) &&
                           ... && true);
               }(std::index_sequence_for<T...>{});
    }
    // Every outside argument is there and a String value.
    static constexpr bool OutsideTexts(std::uint32_t outside) {
        constexpr bool strings[] = {kStringValue<T>..., false};
        for (std::size_t i = 0; i < 32; ++i)
            if (((outside >> i) & 1u) && (i >= sizeof...(T) || !strings[i])) return false;
        return true;
    }
};

// One argument as scripts receive it: outside text cleaned, a var String
// through KsVar, the rest as the row's C++ type has it.
template <TScriptEvent E, std::size_t I, class T, class A>
auto Passed(A& argument) {
    if constexpr (kByReference<T>) {
        static_assert(std::is_same_v<T, std::string&> && std::is_same_v<A, std::string>, "a var String");
        return ks::KsVar(argument);
    } else if constexpr (kStringValue<T>) {
        if constexpr (((ScriptEventSource(E).Outside >> I) & 1u) != 0) return CleanOutsideText(argument);
        else return std::string(argument);
    } else {
        return static_cast<T>(argument);
    }
}

template <TScriptEvent E, class Signature>
struct TPass;

template <TScriptEvent E, class... T>
struct TPass<E, void(T...)> {
    template <class... A>
    static auto Make(A&... arguments) {
        static_assert(sizeof...(A) == sizeof...(T), "the event's arguments, as its row lists them");
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::make_tuple(Passed<E, I, T>(arguments)...);
        }(std::index_sequence_for<T...>{});
    }
};

}  // namespace script_event_detail

// The event's arguments as every script receives them; made once per event,
// whatever the number of scripts.
template <TScriptEvent E, class... A>
auto ScriptEventArguments(A&&... arguments) {
    return script_event_detail::TPass<E, typename TScriptEventSignature<E>::Type>::Make(arguments...);
}

// Calls a script's procedure of the event with them.
template <class Tuple>
void CallScriptEvent(const ks::TKsMethod& method, const Tuple& arguments) {
    std::apply([&](const auto&... argument) { method.Call(argument...); }, arguments);
}

}  // namespace korvex
