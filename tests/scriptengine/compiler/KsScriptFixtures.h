// Helpers for tests of the compiler's statements, expressions and code:
// compiling with the script runner's host, the disassembly of one procedure
// with type numbers shown by kind, and a compiler whose main block is one
// expression, for looking at the tree it makes.
#pragma once

#include <cctype>
#include <functional>
#include <sstream>
#include <string>

#include "scriptengine/compiler/uKsExpressions.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/tools/kscc/KsScriptRunner.h"

namespace korvex::ks::testing {

// An executor that takes every import, to read a container's types.
class TAnyImports : public TKsExec {
public:
    bool ResolveImport(const std::string&, TKsExternalProcRec& proc) override {
        proc.ProcPtr = [](TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return true; };
        return true;
    }
};

// The disassembly of one procedure (by its export name), each type number
// shown as its kind ("S32", "STRING", or the export name such as "BOOLEAN"):
// "OP_PUSH_TYPE BOOLEAN", "#S32:1". Empty when the source does not compile.
inline std::string ProcDisassembly(const std::string& byteCode, const std::string& proc) {
    TAnyImports exec;
    if (!exec.LoadByteCode(byteCode)) return "load failed: " + exec.ErrorText();
    auto kind = [&](const std::string& number) {
        const TKsTypeRec* t = exec.TypeRecordAt(static_cast<std::uint32_t>(std::stoul(number)));
        if (!t) return "?" + number;
        if (!t->ExportName.empty()) return t->ExportName;
        return std::string(BaseTypeName(t->BaseType)).substr(5);
    };
    std::istringstream in(KsDisassemble(byteCode));
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("proc ", 0) == 0) {
            inside = line.size() > proc.size() && line.compare(line.size() - proc.size(), proc.size(), proc) == 0 &&
                     line[line.size() - proc.size() - 1] == ' ' && line.find(" import ") == std::string::npos;
            continue;
        }
        if (!inside) continue;
        std::string text;
        for (std::size_t i = 0; i < line.size();) {
            const bool typeNo = line[i] == '#' || line.compare(i, 13, "OP_PUSH_TYPE ") == 0;
            if (!typeNo) {
                text += line[i++];
                continue;
            }
            const std::size_t digits = line[i] == '#' ? i + 1 : i + 13;
            text += line.substr(i, digits - i);
            std::size_t end = digits;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
            text += end > digits ? kind(line.substr(digits, end - digits)) : "";
            i = end;
        }
        out += text + "\n";
    }
    return out;
}

// Compiles with the runner's host (a host class can be added by declare).
inline TKsScriptResult CompileScript(const std::string& source) {
    TKsScriptRunner runner;
    return runner.Run(source, TKsScriptRunner::TMode::Compile);
}

// Compiles with the runner's routines and whatever declare adds (host
// classes, say): the messages' FullText, one per line, and the byte code.
struct TCompiled {
    bool Ok = false;
    std::string Messages;
    std::string ByteCode;
};

inline TCompiled CompileWith(const std::string& source, const std::function<void(TKsPascalCompiler&)>& declare) {
    TKsPascalCompiler c;
    c.OnUses = [&declare](TKsPascalCompiler& compiler, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        TKsScriptRunner::DeclareRoutines(compiler);
        if (declare) declare(compiler);
        return true;
    };
    TCompiled r;
    r.Ok = c.CompileSource(source);
    for (std::size_t i = 0; i < c.MessageCount(); ++i) r.Messages += c.MessageItem(i)->FullText() + "\n";
    c.FetchByteCode(r.ByteCode);
    return r;
}

inline TKsScriptResult RunScript(const std::string& source, std::vector<std::string> params = {},
                                 std::uint64_t steps = 0, bool fastPaths = false) {
    TKsScriptRunner runner;
    runner.FastPaths = fastPaths;
    runner.FileName = "script.pas";
    runner.Params = std::move(params);
    runner.StepLimit = steps;
    runner.DllExternals = true;   // as kscc runs them
    return runner.Run(source);
}

// A compiler whose main block "begin EXPRESSION end." is read as one
// expression and kept (declarations before it work as usual).
class TExpressionProbe : public TKsPascalCompiler {
public:
    TExpressionProbe() {
        OnUses = [this](TKsPascalCompiler& c, const std::string& unit) {
            if (unit != "SYSTEM") return false;
            TKsScriptRunner::DeclareRoutines(c);
            if (Declare) Declare(c);
            return true;
        };
    }

    std::function<void(TKsPascalCompiler&)> Declare;

    struct TSeen {
        bool Read = false;
        TKsValueKind Kind = TKsValueKind::Nil;
        std::string TypeName;   // the type's name, or its base code's for an unnamed one
        std::string Constant;   // a folded constant as an integer, a real or a text
    };
    TSeen Seen;

    bool ReadStatements(TKsBlockInfo& block) override {
        if (block.BlockKind != BLOCK_MAIN) return TKsPascalCompiler::ReadStatements(block);
        FBlock = &block;
        Parser->Next();
        std::unique_ptr<TKsValue> v = ReadExpression();
        if (!v) {
            FBlock = nullptr;
            return false;
        }
        Seen.Read = true;
        Seen.Kind = v->Kind;
        const TKsType* t = GetValueType(*v);
        Seen.TypeName = !t ? "" : !t->Name.empty() ? t->Name : std::string(BaseTypeName(t->BaseType));
        if (v->Kind == TKsValueKind::Data) {
            const CompileValue& c = *static_cast<const TKsValueData&>(*v).Data;
            bool ok;
            if (t && (IsIntegerCode(t->BaseType) || t->BaseType == BASE_ENUM))
                Seen.Constant = std::to_string(ValueAsInt64(c, ok));
            else if (t && IsRealCode(t->BaseType)) {
                std::ostringstream s;
                s << static_cast<double>(ValueAsReal(c, ok));
                Seen.Constant = s.str();
            } else
                Seen.Constant = ValueAsString(c, ok);
        }
        v.reset();
        FBlock = nullptr;
        if (Parser->TokenKind() != TOK_END) return Fail(*Parser, ecEndExpected);
        Parser->Next();
        EmitByte(block.Proc->Data, OP_RETURN);
        return true;
    }
};

}  // namespace korvex::ks::testing
