// kscc: the script compiler on the command line.
//
//   kscc [-c [--decls] | -d] [-s N] FILE [PARAM...]
//
// Compiles FILE with a host that offers the unit SYSTEM, the routines
// Writeln, IntToStr, StrToInt, ParamCount and ParamStr and library functions
// declared external (as the daemon takes them), and runs it: the
// Writeln lines go to standard output, the FullText of every compiler message
// and a failed run's error to standard error, one per line (see
// KsScriptRunner.h). ParamStr(0) is FILE, the PARAMs follow.
//   -c       compile only; with --decls also print, once the script has
//            compiled, what it declared:
//              const NAME: TYPE = value      (Pascal literals; enumerations
//                                             other than Boolean as ordinals)
//              var NAME: TYPE
//              proc NAME: declaration text   (as the export check sees it)
//   -d       compile and print the disassembly of the byte code
//   -s N     end the run after N instructions
// Exit status: 0 done, 1 compile error, 2 load or run error, 3 step limit,
// 64 usage or an unreadable file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/tools/kscc/KsScriptRunner.h"

using namespace korvex::ks;

namespace {

std::string TypeText(const TKsPascalCompiler& c, const TKsType* type);

std::string ParamsText(const TKsPascalCompiler& c, const TKsParametersDecl& d) {
    std::string s;
    if (!d.Params.empty()) {
        s += "(";
        for (std::size_t i = 0; i < d.Params.size(); ++i) {
            const auto& p = d.Params[i];
            if (i) s += "; ";
            s += p.Mode == PARAM_VAR ? "VAR " : p.Mode == PARAM_OUT ? "OUT " : "";
            s += p.Name + ": " + TypeText(c, p.ParamType);
        }
        s += ")";
    }
    if (d.ResultType) s += ": " + TypeText(c, d.ResultType);
    return s;
}

// A type as the script could write it: its name, or for an anonymous type its
// structure. Types nest only as deep as the type grammar allows.
std::string TypeText(const TKsPascalCompiler& c, const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    if (!t) return "?";
    if (!t->Name.empty()) return t->Name;
    if (const auto* s = dynamic_cast<const TKsStaticArrayType*>(t))
        return "ARRAY[" + std::to_string(s->StartIndex) + ".." +
               std::to_string(std::int64_t{s->StartIndex} + s->Length - 1) + "] OF " + TypeText(c, s->ElementType);
    if (const auto* a = dynamic_cast<const TKsArrayType*>(t)) return "ARRAY OF " + TypeText(c, a->ElementType);
    if (const auto* s = dynamic_cast<const TKsSetType*>(t)) return "SET OF " + TypeText(c, s->MemberType);
    if (const auto* r = dynamic_cast<const TKsRecordType*>(t)) {
        std::string s = "RECORD";
        for (const auto& f : r->Fields) s += " " + f.Name + ": " + TypeText(c, f.FieldType) + ";";
        return s + " END";
    }
    if (dynamic_cast<const TKsEnumType*>(t)) {
        std::string s = "(";
        for (const auto& k : c.Constants)
            if (ResolveTypeLink(k->Value->ValueType) == t) s += (s.size() > 1 ? ", " : "") + k->Name;
        return s + ")";
    }
    if (const auto* p = dynamic_cast<const TKsProceduralType*>(t))
        return (p->ProcDecl.ResultType ? "FUNCTION" : "PROCEDURE") + ParamsText(c, p->ProcDecl);
    return BaseTypeName(t->BaseType);
}

// The shortest decimal text that reads back as the same value.
template <class Float>
std::string RealText(Float value) {
    char buf[64];
    for (int precision = 1; precision <= 21; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*Lg", precision, static_cast<long double>(value));
        if (static_cast<Float>(std::strtold(buf, nullptr)) == value) break;
    }
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string CurrencyText(std::int64_t scaled) {
    const bool negative = scaled < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

// Printable characters in quotes, others as #code.
template <class Text>
std::string TextLiteral(const Text& text) {
    if (text.empty()) return "''";
    std::string s;
    bool quoted = false;
    for (auto ch : text) {
        const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(ch)>>(ch));
        if (code >= 32 && code < 127) {
            if (!quoted) s += '\'';
            quoted = true;
            s += static_cast<char>(code);
            if (code == '\'') s += '\'';
        } else {
            if (quoted) s += '\'';
            quoted = false;
            s += "#" + std::to_string(code);
        }
    }
    if (quoted) s += '\'';
    return s;
}

std::string ValueText(const TKsPascalCompiler& c, const CompileValue& v) {
    const TKsType* t = ResolveTypeLink(v.ValueType);
    if (!t) return "?";
    switch (t->BaseType) {
        case BASE_U8: return std::to_string(v.U8);
        case BASE_S8: return std::to_string(v.S8);
        case BASE_U16: return std::to_string(v.U16);
        case BASE_S16: return std::to_string(v.S16);
        case BASE_U32: return std::to_string(v.U32);
        case BASE_S32: return std::to_string(v.S32);
        case BASE_S64: return std::to_string(v.S64);
        case BASE_ENUM:
            if (c.IsBooleanType(t) && t == ResolveTypeLink(c.BooleanType)) return v.U32 ? "True" : "False";
            return std::to_string(v.U32);
        case BASE_SINGLE: return RealText(v.Single);
        case BASE_DOUBLE: return RealText(v.Double);
        case BASE_EXTENDED: return RealText(v.Extended);
        case BASE_CURRENCY: return CurrencyText(v.Currency);
        case BASE_CHAR: return TextLiteral(std::string(1, static_cast<char>(v.U8)));
        case BASE_STRING: return TextLiteral(v.Str);
        case BASE_WIDE_CHAR: return TextLiteral(std::u16string(1, static_cast<char16_t>(v.U16)));
        case BASE_WIDE_STRING: return TextLiteral(v.WideStr);
        case BASE_SET: {
            std::string s = "[";
            const std::uint64_t bits = SetBitCount(t);
            for (std::uint64_t n = 0; n < bits; ++n)
                if (SetValueTest(v, static_cast<std::int64_t>(n))) s += (s.size() > 1 ? ", " : "") + std::to_string(n);
            return s + "]";
        }
        default: return "?";
    }
}

void PrintDeclarations(TKsPascalCompiler& c) {
    for (const auto& k : c.Constants)
        if (k->SourcePos >= 0 && k->Value)
            std::cout << "const " << k->Name << ": " << TypeText(c, k->Value->ValueType) << " = " << ValueText(c, *k->Value)
                      << "\n";
    for (const auto& v : c.GlobalVars) std::cout << "var " << v->Name << ": " << TypeText(c, v->VarType) << "\n";
    for (const auto& p : c.Procedures)
        if (const auto* ip = dynamic_cast<const TKsInternalProcedure*>(p.get()))
            std::cout << "proc " << ip->Name << ": " << TKsPascalCompiler::ExportDeclaration(*ip) << "\n";
}

int Usage() {
    std::cerr << "usage: kscc [-c [--decls] | -d] [-s N] FILE [PARAM...]\n";
    return KSCC_EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    bool compile = false, decls = false, disassemble = false;
    std::uint64_t steps = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-c") {
            compile = true;
        } else if (a == "--decls") {
            decls = true;
        } else if (a == "-d") {
            disassemble = true;
        } else if (a == "-s") {
            if (++i >= argc) return Usage();
            const std::string n = argv[i];
            if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos) return Usage();
            steps = std::stoull(n);
            if (steps == 0) return Usage();
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            break;
        }
    }
    if (i >= argc || (compile && disassemble) || (decls && !compile)) return Usage();
    const std::string file = argv[i++];
    std::vector<std::string> params(argv + i, argv + argc);

    std::error_code ec;
    std::ifstream in(file, std::ios::binary);
    if (!in || std::filesystem::is_directory(file, ec)) {
        std::cerr << "kscc: cannot read " << file << "\n";
        return KSCC_EXIT_USAGE;
    }
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "kscc: cannot read " << file << "\n";
        return KSCC_EXIT_USAGE;
    }

    TKsScriptRunner runner;
    runner.FileName = file;
    runner.Params = std::move(params);
    runner.StepLimit = steps;
    runner.DllExternals = true;
    runner.FastPaths = true;   // as the daemon runs scripts
    if (decls) runner.BeforeByteCode = PrintDeclarations;
    const auto mode = compile       ? TKsScriptRunner::TMode::Compile
                      : disassemble ? TKsScriptRunner::TMode::Disassemble
                                    : TKsScriptRunner::TMode::Run;
    const TKsScriptResult r = runner.Run(source, mode);
    std::cout << r.Out;
    std::cout.flush();
    std::cerr << r.Err;
    return r.ExitCode;
}
