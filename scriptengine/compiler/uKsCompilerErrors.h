// Error kinds of the script compiler and their message texts. The first error
// ends a compilation; hints and warnings do not.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::ks {

using TKsCompilerErrorKind = std::uint8_t;

inline constexpr TKsCompilerErrorKind ecUnknownIdentifier = 0;      // "Unknown identifier 'P'"
inline constexpr TKsCompilerErrorKind ecIdentifierExpected = 1;
inline constexpr TKsCompilerErrorKind ecCommentError = 2;
inline constexpr TKsCompilerErrorKind ecStringError = 3;
inline constexpr TKsCompilerErrorKind ecCharError = 4;
inline constexpr TKsCompilerErrorKind ecSyntaxError = 5;
inline constexpr TKsCompilerErrorKind ecUnexpectedEndOfFile = 6;
inline constexpr TKsCompilerErrorKind ecSemicolonExpected = 7;
inline constexpr TKsCompilerErrorKind ecBeginExpected = 8;
inline constexpr TKsCompilerErrorKind ecPeriodExpected = 9;
inline constexpr TKsCompilerErrorKind ecDuplicateIdentifier = 10;   // "Duplicate identifier 'P'"
inline constexpr TKsCompilerErrorKind ecColonExpected = 11;
inline constexpr TKsCompilerErrorKind ecUnknownType = 12;           // "Unknown type 'P'"
inline constexpr TKsCompilerErrorKind ecCloseRoundExpected = 13;
inline constexpr TKsCompilerErrorKind ecTypeMismatch = 14;
inline constexpr TKsCompilerErrorKind ecInternalError = 15;         // "Internal error (P)"
inline constexpr TKsCompilerErrorKind ecAssignmentExpected = 16;
inline constexpr TKsCompilerErrorKind ecThenExpected = 17;
inline constexpr TKsCompilerErrorKind ecDoExpected = 18;
inline constexpr TKsCompilerErrorKind ecNoResult = 19;
inline constexpr TKsCompilerErrorKind ecOpenRoundExpected = 20;
inline constexpr TKsCompilerErrorKind ecCommaExpected = 21;
inline constexpr TKsCompilerErrorKind ecToExpected = 22;
inline constexpr TKsCompilerErrorKind ecIsExpected = 23;
inline constexpr TKsCompilerErrorKind ecOfExpected = 24;
inline constexpr TKsCompilerErrorKind ecCloseBlockExpected = 25;
inline constexpr TKsCompilerErrorKind ecVariableExpected = 26;
inline constexpr TKsCompilerErrorKind ecStringExpected = 27;
inline constexpr TKsCompilerErrorKind ecEndExpected = 28;
inline constexpr TKsCompilerErrorKind ecUnSetLabel = 29;            // "Label 'P' not set"
inline constexpr TKsCompilerErrorKind ecNotInLoop = 30;
inline constexpr TKsCompilerErrorKind ecInvalidJump = 31;
inline constexpr TKsCompilerErrorKind ecOpenBlockExpected = 32;
inline constexpr TKsCompilerErrorKind ecWriteOnlyProperty = 33;
inline constexpr TKsCompilerErrorKind ecReadOnlyProperty = 34;
inline constexpr TKsCompilerErrorKind ecClassTypeExpected = 35;
inline constexpr TKsCompilerErrorKind ecCustomError = 36;           // P itself
inline constexpr TKsCompilerErrorKind ecDivideByZero = 37;
inline constexpr TKsCompilerErrorKind ecMathError = 38;
inline constexpr TKsCompilerErrorKind ecUnsatisfiedForward = 39;    // "Unsatisfied Forward P"
inline constexpr TKsCompilerErrorKind ecForwardParameterMismatch = 40;
inline constexpr TKsCompilerErrorKind ecInvalidnumberOfParameters = 41;

// The message text of an error kind with its parameter text.
std::string CompilerErrorText(TKsCompilerErrorKind kind, const std::string& param);

// The error kind of a lexical error number of the tokenizer (LEX_...).
TKsCompilerErrorKind LexicalErrorKind(std::uint8_t lexicalError);

}  // namespace korvex::ks
