#include "scriptengine/compiler/uKsCompilerErrors.h"

#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

std::string CompilerErrorText(TKsCompilerErrorKind kind, const std::string& param) {
    switch (kind) {
        case ecUnknownIdentifier: return "Unknown identifier '" + param + "'";
        case ecIdentifierExpected: return "Identifier expected";
        case ecCommentError: return "Comment error";
        case ecStringError: return "String error";
        case ecCharError: return "Char error";
        case ecSyntaxError: return "Syntax error";
        case ecUnexpectedEndOfFile: return "Unexpected end of file";
        case ecSemicolonExpected: return "Semicolon (';') expected";
        case ecBeginExpected: return "'BEGIN' expected";
        case ecPeriodExpected: return "period ('.') expected";
        case ecDuplicateIdentifier: return "Duplicate identifier '" + param + "'";
        case ecColonExpected: return "colon (':') expected";
        case ecUnknownType: return "Unknown type '" + param + "'";
        case ecCloseRoundExpected: return "Close round expected";
        case ecTypeMismatch: return "Type mismatch";
        case ecInternalError: return "Internal error (" + param + ")";
        case ecAssignmentExpected: return "Assignment expected";
        case ecThenExpected: return "'THEN' expected";
        case ecDoExpected: return "'DO' expected";
        case ecNoResult: return "No result";
        case ecOpenRoundExpected: return "open round ('(')expected";
        case ecCommaExpected: return "comma (',') expected";
        case ecToExpected: return "'TO' expected";
        case ecIsExpected: return "is ('=') expected";
        case ecOfExpected: return "'OF' expected";
        case ecCloseBlockExpected: return "Close block(']') expected";
        case ecVariableExpected: return "Variable Expected";
        case ecStringExpected: return "String Expected";
        case ecEndExpected: return "'END' expected";
        case ecUnSetLabel: return "Label '" + param + "' not set";
        case ecNotInLoop: return "Not in a loop";
        case ecInvalidJump: return "Invalid jump";
        case ecOpenBlockExpected: return "Open Block ('[') expected";
        case ecWriteOnlyProperty: return "Write-only property";
        case ecReadOnlyProperty: return "Read-only property";
        case ecClassTypeExpected: return "Class type expected";
        case ecCustomError: return param;
        case ecDivideByZero: return "Divide by Zero";
        case ecMathError: return "Math Error";
        case ecUnsatisfiedForward: return "Unsatisfied Forward " + param;
        case ecForwardParameterMismatch: return "Forward Parameter Mismatch";
        case ecInvalidnumberOfParameters: return "Invalid number of parameters";
        default: return "Unknown error";
    }
}

TKsCompilerErrorKind LexicalErrorKind(std::uint8_t lexicalError) {
    switch (lexicalError) {
        case LEX_COMMENT_ERROR: return ecCommentError;
        case LEX_STRING_ERROR: return ecStringError;
        case LEX_CHAR_ERROR: return ecCharError;
        default: return ecSyntaxError;
    }
}

}  // namespace korvex::ks
