// Functions of native libraries that scripts declare as external ("dll:"
// imports): loading the library and finding the function when the byte code
// loads (or at the first call, DELAYLOAD), keeping each library loaded once
// per executor until it resets, and the call through libffi.
//
// Import data of a library function:
//   "dll:" library NUL function NUL convention-byte delayload-byte declaration
// (declaration: result character, then one character per parameter, 0 by
// value). The library name is a soname ("libz.so.1") or a path; every
// convention code 0..3 is the platform's C convention, any other fails the
// call.
//
// What a call passes (anything else fails before native code runs):
//   by value  integers, Char, WideChar (widened as C does), Single, Double,
//             Extended (long double); string, PChar, WideString as
//             NUL-terminated characters of a private copy (never null); sets
//             up to 4 bytes as an integer; records of plain data, larger
//             sets and arrays of plain data by the address of a private copy
//             (an open array also passes its highest index after it)
//   by reference  a plain value, set, record or array of plain data, in
//             place (an open array with its highest index)
//   results   integers, Char, WideChar, Single, Double, Extended, PChar
//             (copied; null gives ''), sets up to 4 bytes
// "Plain data" is integers, characters, reals, sets and records or static
// arrays of them. The floating-point control modes (rounding, precision,
// exception masks) come back after the call as the call found them.
//
// Thread: the executor's; libraries are loaded and freed on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostCall.h"

namespace korvex::ks {

struct TKsDllImport {
    std::string Library;
    std::string Function;
    std::uint8_t Convention = 0;
    bool DelayLoad = false;
    std::string Decl;   // result character, then one per parameter
};

// Splits the import data ("dll:" ...); false when it is not one.
bool ParseDllImport(std::string_view data, TKsDllImport& out);

// Registers DecodeDllImport for the import prefix "dll".
void BindDllImports(TKsExec& exec);
// The load-time handler: binds CallDllFunction, and unless DELAYLOAD loads
// the function now (its failure fails the load of the byte code).
bool DecodeDllImport(TKsExec& exec, TKsExternalProcRec& proc, void* tag);
// Loads the library (once per executor, shared by name) and finds the
// function; on failure sets proc.Failed and answers false.
bool LoadDllFunction(TKsExec& exec, TKsExternalProcRec& proc);
// A library function's call of LongInts by value with a LongInt result,
// once a call through the run stack has made its call interface so
// (proc.Ext2 then; none before).
using TKsIntsCaller = std::uint64_t (*)(void* fn, const std::int32_t* args);   // the first declared first
struct TKsDllInts {
    TKsIntsCaller Call = nullptr;   // none: the interface is not (or no longer) such a call
    const TKsTypeRec* const* ArgTypes = nullptr;   // the first declared first
    std::uint32_t Count = 0;
    const TKsTypeRec* ResultType = nullptr;
};

// A call of a library function with LongInt arguments in hand (a call
// site's XOP_ARGS_CALL): ready only once its call interface is made for
// LongInts by value of exactly these types (pushed: the arguments' types in
// the order of their pushes, the last declared first) and a LongInt result
// of resultType. CallDllInts then makes it as the run stack's path would
// (args the first declared first, the result stored at result); false when
// it failed.
inline bool DllIntsReady(const TKsExternalProcRec& proc, const TKsTypeRec* const* pushed, std::uint32_t k,
                         const TKsTypeRec* resultType) {
    const auto* ints = static_cast<const TKsDllInts*>(proc.Ext2);
    if (proc.Failed || !proc.Address || !ints || !ints->Call || ints->ResultType != resultType || ints->Count != k)
        return false;
    for (std::uint32_t i = 0; i < k; ++i)
        if (ints->ArgTypes[i] != pushed[k - 1 - i]) return false;
    return true;
}
bool CallDllInts(TKsExec& exec, const TKsExternalProcRec& proc, const std::int32_t* args, void* result);

// The call handler. A procedure whose loading failed once answers false at
// once, until the byte code is loaded again.
bool CallDllFunction(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);

// Libraries the executor holds now.
std::uint32_t LoadedDllCount(const TKsExec& exec);

}  // namespace korvex::ks
