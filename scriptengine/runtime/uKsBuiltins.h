// The built-in routines every script may call (string routines, math,
// variants, array length, exception information), bound into each new
// executor under the names the compiler declares them by, and the text
// conversions they share with the rest of the daemon.
//
// InstallBuiltinRoutines() is called once at start-up, before any executor is
// made; from then on every TKsExec binds the built-ins, the "intf" import
// prefix and the call of native method values when it is created.
//
// A call fails, touching nothing, for a missing argument or one of a type
// the routine does not take. Math that gives no finite number, and Round or
// Trunc beyond LongInt, stop the script with ErMathError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scriptengine/runtime/uKsBindings.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/runtime/uKsRunStrings.h"

namespace korvex::ks {

// The built-ins as one binding unit, in the order the compiler declares
// them: one row per routine (its declaration text and its typed wrapper),
// the variant type and constants, the exception kinds. The compiler declares
// from it (routines in the host style), the executor binds from it, and
// CheckBindingUnit finds every row whose text and wrapper disagree.
const TKsBindingUnit& BuiltinBindingUnit();

// Binds every built-in into the executor, then registers the "intf" prefix
// and sets NativeMethodCall.
void BindBuiltinRoutines(TKsExec& exec);
// The one install step: makes every executor created from now on bind them
// (SetBuiltinBinder). Once, at start-up, before any executor is made.
void InstallBuiltinRoutines();

// ---------------------------------------------------------------------------
// Call plans: a call site of an import bound to one of these built-ins (the
// string routines a loop over text calls most) runs it in line, on its arguments where they lie on the run stack, without the
// host-call wrapper. Made when the calling procedure is decoded.

enum class TKsBuiltinPlan : std::uint8_t { None = 0, StrGet, StrGet2, StrSet, Length, Pos, Copy, IntToStr, StrToInt };

// The plan of a call of proc: the built-in its binding is (recognised by the
// routine it is bound to, not by its name), where the import's declaration is
// that routine's own and it is bound as BindBuiltinRoutines binds it; None
// for any other import.
TKsBuiltinPlan BuiltinPlanOf(TKsExec& exec, const TKsExternalProcRec& proc);
// Its parameters (entries of arguments) and whether it has a result.
constexpr std::uint32_t BuiltinPlanArity(TKsBuiltinPlan plan) {
    switch (plan) {
        case TKsBuiltinPlan::StrGet:
        case TKsBuiltinPlan::StrGet2: return 2;
        case TKsBuiltinPlan::StrSet: return 3;
        case TKsBuiltinPlan::Length:
        case TKsBuiltinPlan::IntToStr:
        case TKsBuiltinPlan::StrToInt: return 1;
        case TKsBuiltinPlan::Pos: return 2;
        case TKsBuiltinPlan::Copy: return 3;
        default: return 0;
    }
}
constexpr bool BuiltinPlanHasResult(TKsBuiltinPlan plan) {
    return plan != TKsBuiltinPlan::StrSet && plan != TKsBuiltinPlan::None;
}

// Runs the built-in on the stack's entries, its first parameter at index
// first and each further one below it (as the call finds them), into result
// (the result's variable; none for a procedure). True once done, with what
// the call would have left; false, with nothing touched, wherever anything
// could differ (the import bound to something else by now, an argument of
// another type, an error the call reports, a string that must be copied
// before it is written): the caller then makes the call as always.
bool RunBuiltinPlan(TKsBuiltinPlan plan, const TKsExternalProcRec& proc, TKsStack& stack, std::uint32_t first,
                    const TNativeParam* result);
// The same on arguments wherever they lie: params[i] the value parameter i
// would have (a var parameter's: its variable), BuiltinPlanArity of them.
bool RunBuiltinPlanOn(TKsBuiltinPlan plan, const TKsExternalProcRec& proc, const TNativeParam* params,
                      const TNativeParam* result);

// The routine a plan stands for (what proc.Address is while the import is
// bound to the built-in); none for TKsBuiltinPlan::None.
const TKsHostRoutine* BuiltinPlanRoutine(TKsBuiltinPlan plan);

// The plans of characters and lengths (StrGet, StrGet2, StrSet, Length) as
// RunBuiltinPlanOn runs them, in line for the typed blocks' steps, the
// routine already known to be the plan's: Done, Refused (nothing touched:
// the call then runs as always), or Other for any other plan.
enum class TKsCharPlan : std::uint8_t { Done, Refused, Other };

// Character i of a string argument, where it has one.
[[gnu::always_inline]] inline bool PlanChar(const TNativeParam& s, const TNativeParam& i, const char*& at) {
    if (s.Type->BaseType != BASE_STRING || i.Type->BaseType != BASE_S32) return false;
    const std::string_view text = StrSlotView<char>(s.Value);
    const std::int32_t index = KsLoad<std::int32_t>(i.Value);
    if (index < 1 || index > static_cast<std::int64_t>(text.size())) return false;   // the call's error
    at = text.data() + (index - 1);
    return true;
}

[[gnu::always_inline]] inline TKsCharPlan RunCharPlanOn(TKsBuiltinPlan plan, const TNativeParam* p,
                                                        const TNativeParam* result) {
    const char* at = nullptr;
    switch (plan) {
        case TKsBuiltinPlan::StrGet:
        case TKsBuiltinPlan::StrGet2:
            if (!result || result->Type->BaseType != BASE_CHAR || !PlanChar(p[0], p[1], at)) return TKsCharPlan::Refused;
            KsStore<char>(result->Value, *at);
            return TKsCharPlan::Done;
        case TKsBuiltinPlan::Length:
            if (!result || result->Type->BaseType != BASE_S32 || p[0].Type->BaseType != BASE_STRING)
                return TKsCharPlan::Refused;
            KsStore<std::int32_t>(result->Value, static_cast<std::int32_t>(StrSlotView<char>(p[0].Value).size()));
            return TKsCharPlan::Done;
        case TKsBuiltinPlan::StrSet: {
            // Written in place only where this variable alone holds the text
            // (copy on write otherwise: the call makes the copy).
            if (result || p[0].Type->BaseType != BASE_CHAR || !PlanChar(p[2], p[1], at)) return TKsCharPlan::Refused;
            const TKsStrRec<char>* rec = StrSlotRec<char>(p[2].Value);
            if (!rec || rec->RefCount != 1) return TKsCharPlan::Refused;
            *const_cast<char*>(at) = KsLoad<char>(p[0].Value);
            return TKsCharPlan::Done;
        }
        default: return TKsCharPlan::Other;
    }
}

// ---------------------------------------------------------------------------
// Text conversions (also the script list's STRTOINT)

// Leading blanks, an optional sign, then decimal digits or "$" and hex
// digits, and nothing else. Decimal text must fit the type; hex text may use
// all its bits ($FFFFFFFF is -1 as a LongInt).
bool KsTryStrToInt(std::string_view text, std::int32_t& value);
bool KsTryStrToInt64(std::string_view text, std::int64_t& value);
// The same, raising EConvertError "'text' is not a valid integer value".
std::int32_t KsStrToInt(std::string_view text);
std::int64_t KsStrToInt64(std::string_view text);
// Leading blanks, then a decimal number (ParseFloat); raises "Invalid float".
long double KsStrToFloat(std::string_view text);

// Windows-1252 case mapping (the 8-bit text of scripts), whatever the locale.
std::string AnsiUpperCase1252(std::string_view text);
std::string AnsiLowerCase1252(std::string_view text);

}  // namespace korvex::ks
