// Statements: the statements of a block, each statement kind with its code
// pattern, the jumps of "break", "continue" and "goto", and finishing a
// procedure (labels placed, gotos checked and patched).
//
// Jumps that leave temporaries behind: "break" and "continue" pop the
// temporaries pushed since their loop's body began (a "case" selector and
// flag, "with" copies), so the loop finds the run stack as it left it. A jump
// out of a "try" statement would leave its protected section open, and a
// goto into or out of a loop, "case", "with" or a part of "try" would find
// the wrong values on the run stack: both are error 31 "Invalid jump".
#include <cassert>
#include <limits>

#include "scriptengine/compiler/uKsExpressions.h"

namespace korvex::ks {

namespace {

constexpr const char* kStatementsTooDeep = "Statements nested too deeply";

// Restores a value when a statement reader leaves, on every path.
template <class T>
class TRestore {
public:
    explicit TRestore(T& place) : FPlace(place), FSaved(place) {}
    ~TRestore() { FPlace = FSaved; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FPlace;
    T FSaved;
};

bool EndsSingle(std::uint8_t kind) { return kind == BLOCK_SINGLE || kind == BLOCK_SINGLE_ELSE; }

// The largest and smallest value of an integer type of 8 to 32 bits.
std::int64_t IntegerLimit(TKsBaseType b, bool highest) {
    switch (b) {
        case BASE_U8: return highest ? 0xFF : 0;
        case BASE_S8: return highest ? 0x7F : -0x80;
        case BASE_U16: return highest ? 0xFFFF : 0;
        case BASE_S16: return highest ? 0x7FFF : -0x8000;
        case BASE_U32: return highest ? 0xFFFFFFFFll : 0;
        default: return highest ? 0x7FFFFFFFll : -0x80000000ll;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

// StatementList = ( Statement | "exit" ) { ";" ( Statement | "exit" ) } , ended by the token that
// ends the block ("end", "until", "except", "finally", "else", or one statement alone).
bool TKsPascalCompiler::ReadStatements(TKsBlockInfo& block) {
    TRestore<TKsBlockInfo*> restoreBlock(FBlock);
    FBlock = &block;
    const bool nested = block.BlockKind != BLOCK_MAIN && block.BlockKind != BLOCK_PROCEDURE;
    TRestore<std::uint32_t> restoreNesting(FStatementNesting);
    if (nested && ++FStatementNesting > MAX_STATEMENT_NESTING) return Fail(FParser, ecCustomError, kStatementsTooDeep);
    const std::uint8_t kind = block.BlockKind;
    if (kind == BLOCK_MAIN || kind == BLOCK_PROCEDURE || kind == BLOCK_COMPOUND) FParser.Next();   // past "begin"

    for (;;) {
        [[maybe_unused]] const std::size_t locals = block.Proc->Locals.size();
        bool endsSingle = true;   // whether the statement ends a single-statement block
        switch (FParser.TokenKind()) {
            case TOK_EOF: return Fail(FParser, ecUnexpectedEndOfFile);
            case TOK_SEMICOLON:
                FParser.Next();
                if (EndsSingle(kind)) return true;
                continue;
            case TOK_ELSE:
                if (kind == BLOCK_SINGLE_ELSE) return true;
                return Fail(FParser, ecIdentifierExpected);
            case TOK_END:
                if (kind == BLOCK_REPEAT || kind == BLOCK_TRY) return Fail(FParser, ecIdentifierExpected);
                if (kind == BLOCK_MAIN || kind == BLOCK_PROCEDURE) {
                    EmitByte(Code(), OP_RETURN);
                    FParser.Next();   // the caller checks "." or ";"
                }
                return true;
            case TOK_UNTIL:
                if (kind == BLOCK_REPEAT) return true;
                return Fail(FParser, ecIdentifierExpected);
            case TOK_EXCEPT:
            case TOK_FINALLY:
                if (kind == BLOCK_TRY || kind == BLOCK_TRY_PART) return true;
                return Fail(FParser, ecEndExpected);
            case TOK_EXIT:
                EmitByte(Code(), OP_RETURN);
                FParser.Next();
                continue;
            default:
                if (!ReadStatement(endsSingle)) return false;
                break;
        }
        assert(block.Proc->Locals.size() == locals && "a statement left temporaries behind");
        if (endsSingle && EndsSingle(kind)) return true;
    }
}

// One statement at the current token; endsSingle is false after a label,
// which the statement it names follows.
// Statement = [ Label ":" ] ( Assignment | Call | "break" | "continue" | "goto" Label | "begin" StatementList "end"
//   | IfStatement | WhileStatement | RepeatStatement | ForStatement | CaseStatement | WithStatement | TryStatement ) .
bool TKsPascalCompiler::ReadStatement(bool& endsSingle) {
    endsSingle = true;
    switch (FParser.TokenKind()) {
        case TOK_IDENTIFIER: {
            bool placed = false;
            if (!ReadLabelDef(placed)) return false;
            if (placed) {
                endsSingle = false;
                return true;
            }
            const std::string& name = FParser.TokenText();
            if (name == "BREAK" || name == "CONTINUE") return ReadBreakOrContinue(name == "BREAK");
            return ReadAssignOrCall();
        }
        case TOK_BEGIN: {
            if (!ReadNestedBlock(BLOCK_COMPOUND)) return false;
            FParser.Next();   // "end"
            return true;
        }
        case TOK_CASE: return ReadCase();
        case TOK_FOR: return ReadFor();
        case TOK_IF: return ReadIf();
        case TOK_REPEAT: return ReadRepeat();
        case TOK_WHILE: return ReadWhile();
        case TOK_WITH: return ReadWith();
        case TOK_TRY: return ReadTry();
        case TOK_GOTO: return ReadGoto();
        default: return Fail(FParser, ecIdentifierExpected);
    }
}

// Block = StatementList , of the kind given (what ends it).
bool TKsPascalCompiler::ReadNestedBlock(std::uint8_t kind) {
    TKsBlockInfo block(FBlock, kind);
    return ReadStatements(block);
}

void TKsPascalCompiler::ReleaseWithContexts(TKsBlockInfo& block) {
    // The newest copy is on top of the run stack: it goes first.
    while (!block.WithContexts.empty()) block.WithContexts.pop_back();
}

// ---------------------------------------------------------------------------
// Simple statements

// Assignment = Designator ":=" Expression .   Call = Designator .
bool TKsPascalCompiler::ReadAssignOrCall() {
    std::unique_ptr<TKsValue> target = ReadDesignator(DESIGNATOR_STATEMENT);
    if (!target) return false;
    if (IsVariableNode(*target)) {
        if (FParser.TokenKind() != TOK_ASSIGNMENT) return Fail(FParser, ecAssignmentExpected);
        FParser.Next();
        std::unique_ptr<TKsValue> value = ReadExpression();
        return value && EmitAssign(value, target);
    }
    if (IsCallNode(*target)) return EmitCall(static_cast<TKsValueProc&>(*target), nullptr);
    return Fail(FParser, ecInternalError, "20");
}

// LabelPlace = Label ":" , where Label is declared in the procedure.
bool TKsPascalCompiler::ReadLabelDef(bool& placed) {
    placed = false;
    TKsInternalProcedure& proc = *FBlock->Proc;
    const std::int32_t index = FindLabel(proc, FParser.TokenText());
    if (index < 0) return true;
    std::string entry = proc.Labels.Items(static_cast<std::uint32_t>(index));
    SetLabelPosition(entry, Here());   // a later placement wins
    proc.Labels.SetItem(static_cast<std::uint32_t>(index), std::move(entry));
    FParser.Next();
    if (FParser.TokenKind() != TOK_COLON) return Fail(FParser, ecColonExpected);
    FParser.Next();
    placed = true;
    return true;
}

// Break = "break" .   Continue = "continue" .
bool TKsPascalCompiler::ReadBreakOrContinue(bool isBreak) {
    if (!PendingBreaks) return Fail(FParser, ecNotInLoop);
    if (FTryDepth != FLoopTryDepth) return Fail(FParser, ecInvalidJump);
    // What was pushed since the loop's body began is popped on the way out.
    std::size_t pushed = FBlock->Proc->Locals.size() - FLoopLocals;
    for (; pushed > 2; --pushed) EmitByte(Code(), OP_POP);
    const std::uint8_t op = pushed == 0 ? OP_JUMP : pushed == 1 ? OP_POP_JUMP : OP_POP2_JUMP;
    const std::uint32_t field = EmitJump(op);
    (isBreak ? PendingBreaks : PendingContinues)->push_back(field + 4);
    FParser.Next();
    return true;
}

// GotoStatement = "goto" Label .
bool TKsPascalCompiler::ReadGoto() {
    FParser.Next();
    if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
    TKsInternalProcedure& proc = *FBlock->Proc;
    const std::int32_t index = FindLabel(proc, FParser.TokenText());
    if (index < 0) return Fail(FParser, ecUnknownIdentifier, FParser.RawToken());
    const TKsInternalProcedure::TKsLabelPlace at{static_cast<std::int32_t>(FParser.Position()), FParser.Row(),
                                                 FParser.Column()};
    const std::uint32_t field = EmitJump(OP_JUMP);
    proc.PendingJumps.Add(MakeJumpEntry(field + 4, static_cast<std::uint32_t>(index)));
    proc.JumpPlaces.push_back(at);
    FParser.Next();
    return true;
}

// ---------------------------------------------------------------------------
// Conditions and loops

// IfStatement = "if" Expression "then" Statement [ "else" Statement ] .
bool TKsPascalCompiler::ReadIf() {
    FParser.Next();
    std::unique_ptr<TKsValue> condition = ReadExpression();
    if (!condition) return false;
    if (FParser.TokenKind() != TOK_THEN) return Fail(FParser, ecThenExpected);
    FParser.Next();
    {
        std::unique_ptr<TKsValue> flag = AllocTempVar(BooleanTypeUsed());
        if (!EmitAssign(condition, flag)) return false;
        EmitByte(Code(), OP_SET_FLAG);
        if (!WriteOperand(*flag, false)) return Fail(FParser, ecInternalError, "00018");
        EmitByte(Code(), 1);   // the flag is set when the condition is false
    }   // no temporary of an "if" lives across its branches
    const std::uint32_t skipThen = EmitJump(OP_JUMP_FLAG);
    if (!ReadNestedBlock(BLOCK_SINGLE_ELSE)) return false;
    if (FParser.TokenKind() != TOK_ELSE) {
        PatchJump(skipThen, skipThen + 4, Here());
        return true;
    }
    FParser.Next();
    const std::uint32_t skipElse = EmitJump(OP_JUMP);
    PatchJump(skipThen, skipThen + 4, Here());
    if (!ReadNestedBlock(BLOCK_SINGLE)) return false;
    PatchJump(skipElse, skipElse + 4, Here());
    return true;
}

namespace {

// The jump lists of one loop, installed for its body and restored after.
class TLoopScope {
public:
    TLoopScope(std::vector<std::uint32_t>*& breaks, std::vector<std::uint32_t>*& continues, std::size_t& loopLocals,
               std::uint32_t& loopTryDepth, std::size_t locals, std::uint32_t tryDepth)
        : FBreaks(breaks), FContinues(continues), FSavedBreaks(breaks), FSavedContinues(continues),
          FLoopLocals(loopLocals), FSavedLocals(loopLocals), FLoopTryDepth(loopTryDepth), FSavedTry(loopTryDepth) {
        breaks = &Breaks;
        continues = &Continues;
        loopLocals = locals;
        loopTryDepth = tryDepth;
    }
    ~TLoopScope() {
        FBreaks = FSavedBreaks;
        FContinues = FSavedContinues;
        FLoopLocals = FSavedLocals;
        FLoopTryDepth = FSavedTry;
    }
    TLoopScope(const TLoopScope&) = delete;
    TLoopScope& operator=(const TLoopScope&) = delete;

    std::vector<std::uint32_t> Breaks;
    std::vector<std::uint32_t> Continues;

private:
    std::vector<std::uint32_t>*& FBreaks;
    std::vector<std::uint32_t>*& FContinues;
    std::vector<std::uint32_t>* FSavedBreaks;
    std::vector<std::uint32_t>* FSavedContinues;
    std::size_t& FLoopLocals;
    std::size_t FSavedLocals;
    std::uint32_t& FLoopTryDepth;
    std::uint32_t FSavedTry;
};

}  // namespace

// WhileStatement = "while" Expression "do" Statement .
bool TKsPascalCompiler::ReadWhile() {
    FParser.Next();
    std::unique_ptr<TKsValue> condition = ReadExpression();
    if (!condition) return false;
    if (FParser.TokenKind() != TOK_DO) return Fail(FParser, ecDoExpected);
    FParser.Next();
    std::unique_ptr<TKsValue> flag = AllocTempVar(BooleanTypeUsed());
    const std::uint32_t top = Here();
    if (!EmitAssign(condition, flag)) return false;
    const std::uint32_t exitField = EmitJump(OP_JUMP_FALSE);
    if (!WriteOperand(*flag, false)) return Fail(FParser, ecInternalError, "00017");
    const std::uint32_t exitEnd = Here();
    std::uint32_t after;
    {
        TLoopScope loop(PendingBreaks, PendingContinues, FLoopLocals, FLoopTryDepth, FBlock->Proc->Locals.size(),
                        FTryDepth);
        if (!ReadNestedBlock(BLOCK_SINGLE)) return false;
        const std::uint32_t back = EmitJump(OP_JUMP);
        PatchJump(back, back + 4, top);
        after = Here();
        PatchJump(exitField, exitEnd, after);
        for (std::uint32_t b : loop.Breaks) PatchJump(b - 4, b, after);
        for (std::uint32_t c : loop.Continues) PatchJump(c - 4, c, top);
    }
    flag.reset();   // its pop is where the loop ends
    return CheckJumps(exitEnd, Here());
}

// RepeatStatement = "repeat" StatementList "until" Expression .
bool TKsPascalCompiler::ReadRepeat() {
    FParser.Next();
    std::unique_ptr<TKsValue> flag = AllocTempVar(BooleanTypeUsed());
    const std::uint32_t top = Here();
    {
        TLoopScope loop(PendingBreaks, PendingContinues, FLoopLocals, FLoopTryDepth, FBlock->Proc->Locals.size(),
                        FTryDepth);
        if (!ReadNestedBlock(BLOCK_REPEAT)) return false;
        FParser.Next();   // "until"
        const std::uint32_t test = Here();
        std::unique_ptr<TKsValue> condition = ReadExpression();
        if (!condition || !EmitAssign(condition, flag)) return false;
        const std::uint32_t field = EmitJump(OP_JUMP_FALSE);
        if (!WriteOperand(*flag, false)) return Fail(FParser, ecInternalError, "00016");
        PatchJump(field, Here(), top);
        const std::uint32_t after = Here();
        for (std::uint32_t b : loop.Breaks) PatchJump(b - 4, b, after);
        for (std::uint32_t c : loop.Continues) PatchJump(c - 4, c, test);
    }
    flag.reset();
    return CheckJumps(top, Here());
}

// ForStatement = "for" Variable ":=" Expression ( "to" | "downto" ) Expression "do" Statement .
bool TKsPascalCompiler::ReadFor() {
    FParser.Next();
    if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
    std::unique_ptr<TKsValue> variable = ReadDesignator(DESIGNATOR_FOR);
    if (!variable) return false;
    TKsType* type = GetValueType(*variable);
    // 8-, 16- and 32-bit integers only (an enumeration is written as one of
    // them, but is no integer here).
    if (!type || type->BaseType < BASE_U8 || type->BaseType > BASE_S32 || !IsVariableNode(*variable))
        return Fail(FParser, ecTypeMismatch);
    if (FParser.TokenKind() != TOK_ASSIGNMENT) return Fail(FParser, ecAssignmentExpected);
    FParser.Next();
    std::unique_ptr<TKsValue> start = ReadExpression();
    if (!start) return false;
    const bool up = FParser.TokenKind() == TOK_TO;
    if (!up && FParser.TokenKind() != TOK_DOWNTO) return Fail(FParser, ecToExpected);
    FParser.Next();
    std::unique_ptr<TKsValue> finish = ReadExpression();
    if (!finish) return false;
    if (FParser.TokenKind() != TOK_DO) return Fail(FParser, ecDoExpected);
    FParser.Next();

    if (!EmitAssign(start, variable)) return false;
    std::unique_ptr<TKsValue> flag = AllocTempVar(BooleanTypeUsed());
    const std::uint32_t top = Here();
    auto compare = [&](std::uint8_t code, std::unique_ptr<TKsValue>& right) {
        if (!PrepareOperand(variable, nullptr)) return false;
        bool ok = PrepareOperand(right, type);
        if (ok) {
            EmitByte(Code(), OP_COMPARE);
            EmitByte(Code(), code);
            ok = WriteOperand(*flag, false) && WriteOperand(*variable, false) && WriteOperand(*right, true);
            if (!ok) Fail(FParser, ecInternalError, "operand");
            ReleaseOperand(right);
        }
        ReleaseOperand(variable);
        return ok;
    };
    if (!compare(up ? CMP_LE : CMP_GE, finish)) return false;
    const std::uint32_t exitField = EmitJump(OP_JUMP_FALSE);
    WriteOperand(*flag, false);
    const std::uint32_t exitEnd = Here();

    // A loop whose end is its type's last value leaves there rather than
    // stepping past it (which would wrap around and start again). An end
    // that is a constant short of the last value needs no such test.
    const std::int64_t limit = IntegerLimit(type->BaseType, up);
    bool guard = true;
    if (finish->Kind == TKsValueKind::Data) {
        bool ok;
        const std::int64_t n = ValueAsInt64(*static_cast<const TKsValueData&>(*finish).Data, ok);
        guard = !ok || (up ? n >= limit : n <= limit);
    }
    std::uint32_t after;
    {
        TLoopScope loop(PendingBreaks, PendingContinues, FLoopLocals, FLoopTryDepth, FBlock->Proc->Locals.size(),
                        FTryDepth);
        if (!ReadNestedBlock(BLOCK_SINGLE)) return false;
        const std::uint32_t step = Here();
        std::uint32_t guardField = 0, guardEnd = 0;
        if (guard) {
            auto last = NewValue(type);
            SetIntegerValue(*last, limit);
            std::unique_ptr<TKsValue> lastValue = MakeConstant(std::move(last));
            if (!compare(CMP_NE, lastValue)) return false;
            guardField = EmitJump(OP_JUMP_FALSE);
            WriteOperand(*flag, false);
            guardEnd = Here();
        }
        if (!PrepareOperand(variable, nullptr)) return false;
        EmitByte(Code(), up ? OP_INC : OP_DEC);
        WriteOperand(*variable, false);
        ReleaseOperand(variable);
        const std::uint32_t back = EmitJump(OP_JUMP);
        PatchJump(back, back + 4, top);
        after = Here();
        PatchJump(exitField, exitEnd, after);
        if (guard) PatchJump(guardField, guardEnd, after);
        for (std::uint32_t b : loop.Breaks) PatchJump(b - 4, b, after);
        for (std::uint32_t c : loop.Continues) PatchJump(c - 4, c, step);
    }
    flag.reset();
    return CheckJumps(exitEnd, Here());
}

// CaseStatement = "case" Expression "of" { CaseLabel { "," CaseLabel } ":" Statement [ ";" ] }
//   [ "else" Statement [ ";" ] ] "end" .   CaseLabel = Expression .
bool TKsPascalCompiler::ReadCase() {
    FParser.Next();
    std::unique_ptr<TKsValue> selector = ReadExpression();
    if (!selector) return false;
    if (FParser.TokenKind() != TOK_OF) return Fail(FParser, ecOfExpected);
    TKsType* type = GetValueType(*selector);
    if (!type) return Fail(FParser, ecTypeMismatch);
    FParser.Next();
    // The selector is evaluated once, into a temporary of its own type.
    std::unique_ptr<TKsValue> value = AllocTempVar(type);
    if (!EmitAssign(selector, value)) return false;
    std::unique_ptr<TKsValue> flag = AllocTempVar(BooleanTypeUsed());
    const std::uint32_t start = Here();
    const auto& valueTemp = static_cast<const TKsValueAllocatedStackVar&>(*value);
    std::vector<std::uint32_t> ends;
    while (FParser.TokenKind() != TOK_END) {
        if (FParser.TokenKind() == TOK_ELSE) {
            FParser.Next();
            if (!ReadNestedBlock(BLOCK_SINGLE)) return false;
            if (FParser.TokenKind() == TOK_SEMICOLON) FParser.Next();
            if (FParser.TokenKind() != TOK_END) return Fail(FParser, ecEndExpected);
            break;
        }
        // (label1 = selector or label2 = selector) or ..., every test made.
        std::unique_ptr<TKsValue> test;
        for (;;) {
            std::unique_ptr<TKsValue> label = ReadExpression();
            if (!label) return false;
            auto equal = std::make_unique<TKsBinValueOp>();
            equal->Position = label->Position;
            equal->Row = label->Row;
            equal->Col = label->Col;
            equal->BinaryOp = BIN_EQ;
            equal->ResultType = BooleanTypeUsed();
            equal->Depth = label->Depth + 1;
            equal->Left = std::move(label);
            equal->Right = TemporaryRef(valueTemp);
            WidenComparedInteger(*equal);
            std::unique_ptr<TKsValue> next = std::move(equal);
            if (test) {
                auto either = std::make_unique<TKsBinValueOp>();
                either->Position = test->Position;
                either->Row = test->Row;
                either->Col = test->Col;
                either->BinaryOp = BIN_OR;
                either->ResultType = BooleanTypeUsed();
                either->Depth = std::max(test->Depth, next->Depth) + 1;
                either->Left = std::move(test);
                either->Right = std::move(next);
                next = std::move(either);
            }
            test = std::move(next);
            if (!CheckDepth(*test)) return false;
            if (FParser.TokenKind() != TOK_COMMA) break;
            FParser.Next();
        }
        if (FParser.TokenKind() != TOK_COLON) return Fail(FParser, ecColonExpected);
        FParser.Next();
        if (!EmitAssign(test, flag)) return false;
        const std::uint32_t skip = EmitJump(OP_JUMP_FALSE);
        WriteOperand(*flag, false);
        const std::uint32_t skipEnd = Here();
        if (!ReadNestedBlock(BLOCK_SINGLE_ELSE)) return false;
        if (FParser.TokenKind() == TOK_SEMICOLON) FParser.Next();
        ends.push_back(EmitJump(OP_JUMP));
        PatchJump(skip, skipEnd, Here());
    }
    FParser.Next();   // "end"
    const std::uint32_t after = Here();
    for (std::uint32_t e : ends) PatchJump(e, e + 4, after);
    flag.reset();
    value.reset();
    return CheckJumps(start, Here());
}

// ---------------------------------------------------------------------------
// "with" and "try"

// WithStatement = "with" Designator { "," Designator } "do" Statement .
bool TKsPascalCompiler::ReadWith() {
    FParser.Next();
    TKsBlockInfo block(FBlock, BLOCK_SINGLE);
    // Each designator is read with the contexts before it in place.
    {
        TRestore<TKsBlockInfo*> restoreBlock(FBlock);
        FBlock = &block;
        for (;;) {
            if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
            std::unique_ptr<TKsValue> designator = ReadDesignator(DESIGNATOR_EXPRESSION);
            if (!designator) return false;
            TKsType* type = GetValueType(*designator);
            if (!type || (type->BaseType != BASE_RECORD && type->BaseType != BASE_CLASS))
                return Fail(FParser, ecClassTypeExpected);
            std::unique_ptr<TKsValue> copy = AllocTempVar(type);
            if (!EmitAssign(designator, copy)) return false;
            auto context = std::make_unique<TKsValueReplace>();
            context->Position = designator->Position;
            context->Row = designator->Row;
            context->Col = designator->Col;
            context->PriorValue = std::move(designator);
            context->Replacement = std::move(copy);
            block.WithContexts.push_back(std::move(context));
            if (FParser.TokenKind() != TOK_COMMA) break;
            FParser.Next();
        }
    }
    if (FParser.TokenKind() != TOK_DO) return Fail(FParser, ecDoExpected);
    FParser.Next();
    const std::uint32_t start = Here();
    if (!ReadStatements(block)) return false;
    ReleaseWithContexts(block);
    return CheckJumps(start, Here());
}

// TryStatement = "try" StatementList ( "except" StatementList [ "finally" StatementList ]
//   | "finally" StatementList [ "except" StatementList ] ) "end" .
bool TKsPascalCompiler::ReadTry() {
    FParser.Next();
    std::string& code = Code();
    const std::uint32_t frame = Here();
    EmitByte(code, OP_PUSH_EH);
    for (int i = 0; i < 4; ++i) EmitU32(code, EH_NONE);
    const std::uint32_t base = Here();   // the fields count from the end of the instruction
    auto setField = [&](int field, std::uint32_t target) { PutCodeU32(Code(), frame + 1 + 4 * field, target - base); };
    constexpr int kFinally = 0, kExcept = 1, kSecondFinally = 2, kEnd = 3;
    {
        TRestore<std::uint32_t> restoreTry(FTryDepth);
        ++FTryDepth;
        if (!ReadNestedBlock(BLOCK_TRY)) return false;
        EmitByte(Code(), OP_POP_EH);
        EmitByte(Code(), EH_END_TRY);
        if (!CheckJumps(base, Here())) return false;
        bool seenExcept = false, seenFinally = false;
        for (int part = 0; part < 2; ++part) {
            const bool isExcept = FParser.TokenKind() == TOK_EXCEPT;
            if ((!isExcept && FParser.TokenKind() != TOK_FINALLY) || (isExcept ? seenExcept : seenFinally)) break;
            FParser.Next();
            const std::uint32_t start = Here();
            std::uint8_t end;
            if (isExcept) {
                setField(kExcept, start);
                end = EH_END_EXCEPT;
                seenExcept = true;
            } else {
                setField(seenExcept ? kSecondFinally : kFinally, start);
                end = seenExcept ? EH_END_SECOND_FINALLY : EH_END_FINALLY;
                seenFinally = true;
            }
            if (!ReadNestedBlock(BLOCK_TRY_PART)) return false;
            EmitByte(Code(), OP_POP_EH);
            EmitByte(Code(), end);
            if (!CheckJumps(start, Here())) return false;
        }
    }
    if (FParser.TokenKind() != TOK_END) return Fail(FParser, ecEndExpected);
    FParser.Next();
    setField(kEnd, Here());
    return true;
}

// ---------------------------------------------------------------------------
// Gotos and finishing a procedure

bool TKsPascalCompiler::CheckRange(TKsInternalProcedure& proc, std::uint32_t start, std::uint32_t end, bool atGoto) {
    auto inside = [&](std::uint32_t position) { return position >= start && position < end; };
    for (std::uint32_t i = 0; i < proc.PendingJumps.Count(); ++i) {
        const std::string jump = proc.PendingJumps.Items(i);
        const std::uint32_t from = JumpEntryPosition(jump);
        const std::uint32_t to = LabelPosition(proc.Labels.Items(JumpEntryLabel(jump)));
        if (inside(from) == (to != LABEL_NOT_PLACED && inside(to))) continue;
        if (atGoto && i < proc.JumpPlaces.size()) {
            const auto& at = proc.JumpPlaces[i];
            ReportErrorAt(ecInvalidJump, "", at.Pos, at.Row, at.Col);
            return false;
        }
        return Fail(FParser, ecInvalidJump);
    }
    return true;
}

bool TKsPascalCompiler::CheckJumps(std::uint32_t start, std::uint32_t end) {
    TKsInternalProcedure& proc = *FBlock->Proc;
    proc.JumpRanges.emplace_back(start, end);
    return CheckRange(proc, start, end, false);
}

bool TKsPascalCompiler::FinishProcedure(TKsInternalProcedure& proc) {
    for (std::uint32_t i = 0; i < proc.Labels.Count(); ++i) {
        const std::string entry = proc.Labels.Items(i);
        if (LabelPosition(entry) != LABEL_NOT_PLACED) continue;
        if (i < proc.LabelPlaces.size()) {
            const auto& at = proc.LabelPlaces[i];
            ReportErrorAt(ecUnSetLabel, LabelName(entry), at.Pos, at.Row, at.Col);
            return false;
        }
        return Fail(FParser, ecUnSetLabel, LabelName(entry));
    }
    // A label placed (or placed again) after a statement was checked.
    for (const auto& [start, end] : proc.JumpRanges)
        if (!CheckRange(proc, start, end, true)) return false;
    for (std::uint32_t i = proc.PendingJumps.Count(); i-- > 0;) {
        const std::string jump = proc.PendingJumps.Items(i);
        const std::uint32_t after = JumpEntryPosition(jump);
        const std::uint32_t target = LabelPosition(proc.Labels.Items(JumpEntryLabel(jump)));
        if (after < 4 || after > proc.Data.size()) return Fail(FParser, ecInternalError, "jump");
        PutCodeU32(proc.Data, after - 4, target - after);
    }
    return true;
}

}  // namespace korvex::ks
