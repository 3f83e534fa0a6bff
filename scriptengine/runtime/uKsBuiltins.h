// The built-in routines every script may call (string routines, math,
// variants, array length, exception information), bound into each new
// executor under the names the compiler declares them by, and the text
// conversions they share with the rest of the daemon.
//
// InstallBuiltinRoutines() is called once at start-up, before any executor is
// made; from then on every TKsExec binds the built-ins, the "intf" import
// prefix and the call of native method values when it is created.
//
// Handlers read their arguments from the run stack (a function's result
// variable on top, then the first parameter ...) and answer false, touching
// nothing, for a missing argument or one of a type they do not take. Math
// that gives no finite number, and Round or Trunc beyond LongInt, stop the
// script with ErMathError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {

// One row of the binding table: import name, handler, routine code.
struct TKsBuiltinRow {
    std::string_view Name;
    TKsProcHandler Handler;
    std::uint32_t Code;
};

// The handler of most built-ins; the routine code is the bound function's
// second data word.
bool StandardBuiltinCall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
// "_T": code 0 sets, code 1 gets a named variant through the executor's
// notification callbacks; fails when the callback is not set.
bool NotificationVariantCall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool ArrayLengthGet(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool ArrayLengthSet(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);

// Binds every built-in into the executor, then registers the "intf" prefix
// and sets NativeMethodCall.
void BindBuiltinRoutines(TKsExec& exec);
// Makes every executor created from now on bind them (SetBuiltinBinder).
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
