// Run-time error kinds of the executor, their texts, and the host exception
// that carries a kind out of value handling (allocation caps, math faults).
#pragma once

#include <cstdint>
#include <string>

#include "base/Exceptions.h"

namespace korvex::ks {

// Scripts see these by name (the enumeration TKsException); the numbers are
// stable because compiled scripts compare against them.
enum TKsException : std::uint8_t {
    ErNoError = 0,
    erCannotImport = 1,
    erInvalidType = 2,
    ErInternalError = 3,
    erInvalidHeader = 4,
    erInvalidOpcode = 5,
    erInvalidOpcodeParameter = 6,
    erNoMainProc = 7,
    erOutOfGlobalVarsRange = 8,
    erOutOfProcRange = 9,
    ErOutOfRange = 10,
    erOutOfStackRange = 11,
    ErTypeMismatch = 12,
    erUnexpectedEof = 13,
    erVersionError = 14,
    ErDivideByZero = 15,
    ErMathError = 16,
    erCouldNotCallProc = 17,
    erOutofRecordRange = 18,
    erOutOfMemory = 19,
    erException = 20,
    erNullPointerException = 21,
    erNullVariantError = 22,
    erInterfaceNotSupported = 23,
    erCustomError = 24,
};

// The text of an error kind with its parameter. The kind is reduced to its low
// 7 bits first; kinds without a text give "Unknown error". Out Of Memory
// carries what ran out (and, once the executor recorded it, where) in its
// parameter.
std::string ErrorKindText(std::uint8_t kind, const std::string& param);

// A host exception that names the run-time error kind it stands for. The
// executor records Kind itself (not erException) when it catches one, so a
// script sees "Out Of Memory" for an oversized SetLength, not a foreign text.
class EKsRunError : public Exception {
public:
    explicit EKsRunError(TKsException kind, const std::string& param = {})
        : Exception(ErrorKindText(kind, param)), Kind(kind), Param(param) {}
    std::string ClassName() const override { return "EKsRunError"; }

    TKsException Kind;
    std::string Param;
};

// Arithmetic faults that host routines raise; the executor maps integer and
// floating-point division by zero to ErDivideByZero and the other math
// errors to ErMathError.
KORVEX_DECLARE_EXCEPTION(EIntError, Exception)
KORVEX_DECLARE_EXCEPTION(EDivByZero, EIntError)
KORVEX_DECLARE_EXCEPTION(EIntOverflow, EIntError)
KORVEX_DECLARE_EXCEPTION(EMathError, Exception)
KORVEX_DECLARE_EXCEPTION(EZeroDivide, EMathError)
KORVEX_DECLARE_EXCEPTION(EOverflow, EMathError)
KORVEX_DECLARE_EXCEPTION(EInvalidOp, EMathError)

// The most bytes one script-made value may claim: a string, a dynamic array's
// elements, a value of one type, a padded text. Lengths from scripts are
// checked against it before anything is allocated, so a wild SetLength gets
// erOutOfMemory instead of an overflowed size or an exhausted machine.
inline constexpr std::uint64_t MAX_VALUE_BYTES = std::uint64_t{256} << 20;
// The most bytes one value stack may hold (runaway recursion ends here).
inline constexpr std::uint64_t MAX_STACK_BYTES = std::uint64_t{256} << 20;

// Raises EKsRunError(erOutOfMemory) when count is negative or count elements of
// elementSize bytes exceed MAX_VALUE_BYTES.
void CheckScriptAllocation(std::int64_t count, std::uint64_t elementSize);

// What ran out, as an Out Of Memory error's parameter says it: a value over
// MAX_VALUE_BYTES, the system's own memory.
std::string ValueTooLargeText(std::uint64_t bytes);
std::string SystemMemoryText(std::uint64_t bytes);
// EKsRunError(erOutOfMemory) of a block of that size the system refused.
[[noreturn]] void RaiseSystemOutOfMemory(std::uint64_t bytes);

// Counts a block of script values into the scripts' memory (base/ScriptMemory.h)
// before it is allocated; raises EKsRunError(erOutOfMemory) naming the limit
// when it would go past it. Every block so counted is refunded when freed.
void ChargeValueMemory(std::uint64_t bytes);
void RefundValueMemory(std::uint64_t bytes);

}  // namespace korvex::ks
