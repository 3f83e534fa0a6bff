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
