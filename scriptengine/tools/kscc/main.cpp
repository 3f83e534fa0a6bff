// kscc: the script compiler on the command line.
//
//   kscc -c [--decls] FILE
//
// Compiles FILE with a host that offers only the unit SYSTEM and writes the
// FullText of every compiler message, one per line, to standard error. With
// --decls it also prints, once the script has compiled, what it declared:
//   const NAME: TYPE = value      (Pascal literals; enumerations other than
//                                  Boolean as their ordinals)
//   var NAME: TYPE
//   proc NAME: declaration text   (as the export check sees it)
// Exit status: 0 compiled, 1 compile error, 64 usage or an unreadable file.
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

using namespace korvex::ks;

namespace {

constexpr int kExitCompiled = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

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

void PrintDeclarations(const TKsPascalCompiler& c) {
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
    std::cerr << "usage: kscc -c [--decls] FILE\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    bool compile = false, decls = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-c")
            compile = true;
        else if (a == "--decls")
            decls = true;
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else
            files.push_back(a);
    }
    if (!compile || files.size() != 1) return Usage();

    std::error_code ec;
    std::ifstream in(files[0], std::ios::binary);
    if (!in || std::filesystem::is_directory(files[0], ec)) {
        std::cerr << "kscc: cannot read " << files[0] << "\n";
        return kExitUsage;
    }
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::cerr << "kscc: cannot read " << files[0] << "\n";
        return kExitUsage;
    }

    TKsPascalCompiler compiler;
    compiler.OnUses = [](TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
    if (decls)
        compiler.OnBeforeByteCode = [](TKsPascalCompiler& c) {
            PrintDeclarations(c);
            return true;
        };
    const bool ok = compiler.CompileSource(source);
    std::cout.flush();
    for (std::size_t i = 0; i < compiler.MessageCount(); ++i) std::cerr << compiler.MessageItem(i)->FullText() << "\n";
    return ok ? kExitCompiled : kExitFailed;
}
