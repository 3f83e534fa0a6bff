// Compile-time types: the standard types, type text to type, the grammar's
// errors, compatibility, values, set arithmetic and the byte-code encoding of
// constants.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>
#include <vector>

#include "scriptengine/compiler/uKsCompilation.h"

using namespace korvex::ks;

namespace {

// An independent rendering of a type's structure, so the tables read as text.
std::string Describe(const TKsType* type, bool top = true) {
    if (!type) return "none";
    if (!top && !type->Name.empty()) return type->Name;
    if (auto* l = dynamic_cast<const TKsTypeLink*>(type)) return "LINK " + Describe(l->LinkType, false);
    if (auto* s = dynamic_cast<const TKsStaticArrayType*>(type))
        return "ARRAY[" + std::to_string(s->StartIndex) + "+" + std::to_string(s->Length) + "] OF " +
               Describe(s->ElementType, false);
    if (auto* a = dynamic_cast<const TKsArrayType*>(type)) return "ARRAY OF " + Describe(a->ElementType, false);
    if (auto* s = dynamic_cast<const TKsSetType*>(type))
        return "SET OF " + Describe(s->MemberType, false) + " " + std::to_string(SetBitCount(s)) + "/" +
               std::to_string(SetByteSize(s));
    if (auto* e = dynamic_cast<const TKsEnumType*>(type)) return "ENUM " + std::to_string(e->MaxOrdinal);
    if (auto* r = dynamic_cast<const TKsRecordType*>(type)) {
        std::string s = "RECORD";
        for (const auto& f : r->Fields) s += " " + f.DeclaredName + ":" + Describe(f.FieldType, false);
        return s;
    }
    if (auto* p = dynamic_cast<const TKsProceduralType*>(type)) {
        std::string s = p->ProcDecl.ResultType ? "FUNCTION(" : "PROCEDURE(";
        for (std::size_t i = 0; i < p->ProcDecl.Params.size(); ++i) {
            const auto& prm = p->ProcDecl.Params[i];
            if (i) s += "; ";
            s += prm.Mode == PARAM_VAR ? "var " : prm.Mode == PARAM_OUT ? "out " : "";
            s += prm.DeclaredName + ":" + Describe(prm.ParamType, false);
        }
        s += ")";
        if (p->ProcDecl.ResultType) s += ":" + Describe(p->ProcDecl.ResultType, false);
        return s;
    }
    return type->Name.empty() ? BaseTypeName(type->BaseType) : type->Name;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class KsTypes : public ::testing::Test {
protected:
    void SetUp() override {
        c.Parser = &parser;
        parser.ErrorHandler = [this](TKsPascalParser&, std::uint8_t e) { c.ReportError(LexicalErrorKind(e), ""); };
        c.DeclareStandardTypes();
    }

    // Reads a definition with the compiler's own parser.
    TKsType* Define(const std::string& text, std::string_view name = "") {
        c.FirstError.reset();
        parser.SetText(text);
        return c.ReadTypeDefinition(name, parser);
    }
    TKsType* T(std::string_view name) { return c.LookupType(name); }

    TKsCompilation c;
    TKsPascalParser parser;
};

}  // namespace

TEST_F(KsTypes, StandardTypes) {
    EXPECT_EQ(c.FindTypeByBase(BASE_S32), T("LongInt"));
    EXPECT_EQ(c.FindTypeByBase(BASE_EXTENDED), T("Extended"));
    EXPECT_EQ(c.FindTypeByBase(BASE_STRING), T("string"));
    EXPECT_EQ(T("integer"), T("LONGINT"));   // Integer is a link, lookups resolve it
    EXPECT_EQ(T("Cardinal"), T("LongWord"));
    EXPECT_EQ(T("nothing"), nullptr);
    EXPECT_EQ(T(""), nullptr);

    ASSERT_NE(c.BooleanType, nullptr);
    EXPECT_EQ(Describe(c.BooleanType), "ENUM 1");
    EXPECT_TRUE(c.BooleanType->NameInOutput);
    ASSERT_NE(c.FindConstant("TRUE"), nullptr);
    EXPECT_EQ(c.FindConstant("TRUE")->Value->U32, 1u);
    EXPECT_EQ(c.FindConstant("FALSE")->Value->ValueType, c.BooleanType);
    EXPECT_EQ(OutputBaseType(T("LongBool")), BASE_U32);
    EXPECT_TRUE(c.IsBooleanType(T("LongBool")));
    EXPECT_TRUE(c.IsBooleanType(T("boolean")));
    EXPECT_FALSE(c.IsBooleanType(T("Byte")));

    // Pointer is used first; the rest are marked from the last declared back.
    EXPECT_EQ(T("Pointer")->OutputTypeNo, 0);
    EXPECT_EQ(T("!NotificationVariant")->OutputTypeNo, 1);
    EXPECT_EQ(T("LongWord")->OutputTypeNo, 10);
    EXPECT_EQ(T("LongInt")->OutputTypeNo, 11);
    EXPECT_EQ(T("Byte")->OutputTypeNo, 20);
    EXPECT_EQ(c.TypeCounter, 21);
    EXPECT_FALSE(T("TVariantArray")->Used);
    EXPECT_EQ(Describe(T("TVariantArray")), "ARRAY OF VARIANT");

    // A code no named plain type has gets one unnamed type, made once.
    TKsType* typeValue = c.FindTypeByBase(BASE_TYPE_VALUE);
    EXPECT_TRUE(typeValue->Name.empty());
    EXPECT_EQ(typeValue->OutputTypeNo, 21);
    EXPECT_EQ(c.FindTypeByBase(BASE_TYPE_VALUE), typeValue);
}

TEST_F(KsTypes, DeclareTypeMakesTheClassOfTheCode) {
    struct Case {
        TKsBaseType base;
        std::function<bool(TKsType*)> isClass;
    };
    const std::vector<Case> cases = {
        {BASE_RECORD, [](TKsType* t) { return dynamic_cast<TKsRecordType*>(t) != nullptr; }},
        {BASE_DYN_ARRAY, [](TKsType* t) { return typeid(*t) == typeid(TKsArrayType); }},
        {BASE_STATIC_ARRAY, [](TKsType* t) { return dynamic_cast<TKsStaticArrayType*>(t) != nullptr; }},
        {BASE_PROC_PTR, [](TKsType* t) { return dynamic_cast<TKsProceduralType*>(t) != nullptr; }},
        {BASE_VARIANT, [](TKsType* t) { return dynamic_cast<TKsVariantType*>(t) != nullptr; }},
        {BASE_NOTIFY_VARIANT, [](TKsType* t) { return dynamic_cast<TKsVariantType*>(t) != nullptr; }},
        {BASE_CLASS, [](TKsType* t) { return dynamic_cast<TKsClassType*>(t) != nullptr; }},
        {BASE_INTERFACE, [](TKsType* t) { return dynamic_cast<TKsInterfaceType*>(t) != nullptr; }},
        {BASE_ENUM, [](TKsType* t) { return dynamic_cast<TKsEnumType*>(t) != nullptr; }},
        {BASE_TYPE_LINK, [](TKsType* t) { return dynamic_cast<TKsTypeLink*>(t) != nullptr; }},
        {BASE_SET, [](TKsType* t) { return typeid(*t) == typeid(TKsType); }},
        {BASE_S64, [](TKsType* t) { return typeid(*t) == typeid(TKsType); }},
    };
    for (const auto& k : cases) {
        TKsType* t = c.DeclareType("Host" + std::to_string(k.base), k.base);
        EXPECT_TRUE(k.isClass(t)) << int(k.base);
        EXPECT_EQ(t->BaseType, k.base);
        EXPECT_EQ(t->SourcePos, -1);
        EXPECT_EQ(t->Name, "HOST" + std::to_string(k.base));
    }
    // A link declared without a target leads nowhere: lookups answer none.
    EXPECT_EQ(T("Host255"), nullptr);
    try {
        c.DeclareTypeAlias("X", "Nope");
        ADD_FAILURE();
    } catch (const EKsCompilerException& e) {
        EXPECT_EQ(e.Message, "Invalid Type");
    }
}

TEST_F(KsTypes, TypeTextToType) {
    c.DeclareTypeFromText("TE3", "(e0, e1, e2)");
    struct Case {
        std::string text;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"Integer", "LONGINT"},
        {"set of Byte", "SET OF BYTE 256/32"},
        {"set of Char", "SET OF CHAR 256/32"},
        {"set of Boolean", "SET OF BOOLEAN 2/1"},
        {"set of TE3", "SET OF TE3 3/1"},
        {"array[1..10] of Byte", "ARRAY[1+10] OF BYTE"},
        {"array[5..4] of Byte", "ARRAY[5+0] OF BYTE"},
        {"array[-3..$3] of string", "ARRAY[-3+7] OF STRING"},
        {"array[e0..e1] of Byte", ""},   // enumeration bounds: see the error table
        {"array of array of Char", "ARRAY OF ARRAY OF CHAR"},
        {"array[0..268435455] of Byte", "ARRAY[0+268435456] OF BYTE"},   // exactly 256 MiB
        {"record a, b: Integer; c: array of Word; end", "RECORD a:LONGINT b:LONGINT c:ARRAY OF WORD"},
        {"record inner: record x: Byte; end; end", "RECORD inner:RECORD x:BYTE"},
        {"(red, Green, BLUE)", "ENUM 2"},
        {"procedure", "PROCEDURE()"},
        {"procedure(a, b: Integer; var c: string; out d: Byte; const e: Char)",
         "PROCEDURE(a:LONGINT; b:LONGINT; var c:STRING; out d:BYTE; e:CHAR)"},
        {"function: Boolean", "FUNCTION():BOOLEAN"},
        {"function(x: Cardinal): TE3", "FUNCTION(x:LONGWORD):TE3"},
    };
    for (const auto& k : cases) {
        if (k.type.empty()) continue;
        TKsType* t = Define(k.text + " ;");
        EXPECT_EQ(Describe(t), k.type) << k.text;
        EXPECT_FALSE(c.FirstError) << k.text << ": " << (c.FirstError ? int(c.FirstError->Kind) : -1);
        EXPECT_EQ(parser.TokenKind(), TOK_SEMICOLON) << k.text;   // the definition was read whole
    }
    // Enumeration members are constants of the new type, named as written.
    TKsType* colours = Define("(red, Green, BLUE)");
    ASSERT_NE(c.FindConstant("GREEN"), nullptr);
    EXPECT_EQ(c.FindConstant("GREEN")->DeclaredName, "Green");
    EXPECT_EQ(c.FindConstant("GREEN")->Value->U32, 1u);
    EXPECT_EQ(c.FindConstant("BLUE")->Value->ValueType, colours);
}

TEST_F(KsTypes, NamedAndAnonymousTypeNames) {
    TKsType* anonymous = Define("Integer");
    EXPECT_EQ(anonymous, T("LongInt"));
    TKsType* named = Define("Integer", "TCount");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->BaseType, BASE_TYPE_LINK);
    EXPECT_EQ(named->Name, "TCOUNT");
    EXPECT_EQ(named->DeclaredName, "TCount");
    EXPECT_EQ(T("tcount"), T("LongInt"));
    // A name is found from the first registered type on.
    c.DeclareType("Twice", BASE_U8);
    c.DeclareType("Twice", BASE_U16);
    EXPECT_EQ(Define("Twice")->BaseType, BASE_U8);
    EXPECT_EQ(T("Twice")->BaseType, BASE_U16);   // lookups search from the last
}

TEST_F(KsTypes, GrammarErrors) {
    c.DeclareTypeFromText("TE3", "(e0, e1, e2)");
    struct Case {
        std::string text;
        TKsCompilerErrorKind kind;
        std::string param;
    };
    const std::vector<Case> cases = {
        {"", ecIdentifierExpected, ""},
        {"123", ecIdentifierExpected, ""},
        {"begin", ecIdentifierExpected, ""},
        {"Foo", ecUnknownType, "Foo"},
        {"foo", ecUnknownType, "foo"},
        {"set Byte", ecOfExpected, ""},
        {"set of (a, b, c)", ecIdentifierExpected, ""},
        {"set of Foo", ecUnknownIdentifier, ""},
        {"set of Integer", ecTypeMismatch, ""},
        {"set of ShortInt", ecTypeMismatch, ""},
        {"set of LongBool", ecTypeMismatch, ""},   // 2^31 members
        {"array[10..1] of Byte", ecTypeMismatch, ""},
        {"array[1 10] of Byte", ecPeriodExpected, ""},
        {"array[1..10 of Byte", ecCloseBlockExpected, ""},
        {"array[1..10] Byte", ecOfExpected, ""},
        {"array Byte", ecOfExpected, ""},
        {"array of", ecIdentifierExpected, ""},
        {"array of Foo", ecUnknownType, "Foo"},
        {"array[e0..e2] of Byte", ecTypeMismatch, ""},
        {"array[x..2] of Byte", ecUnknownIdentifier, ""},
        {"array[0..$20000000] of Byte", ecTypeMismatch, ""},
        {"array[0..$7FFFFFFF] of Byte", ecTypeMismatch, ""},
        {"array[0..4294967295] of Byte", ecTypeMismatch, ""},
        {"array[-2147483647..2147483647] of Byte", ecTypeMismatch, ""},
        {"array[0..9223372036854775807] of Byte", ecTypeMismatch, ""},
        {"array[0..268435456] of Byte", ecTypeMismatch, ""},                // one byte over 256 MiB
        {"array[0..40000000] of Extended", ecTypeMismatch, ""},
        {"array[1..100000] of array[1..100000] of Byte", ecTypeMismatch, ""},
        {"array[1..65536] of array[1..65536] of Byte", ecTypeMismatch, ""},   // 2^32: 0 in 32 bits
        {"record a: Integer end", ecSemicolonExpected, ""},
        {"record end", ecIdentifierExpected, ""},
        {"record a, a: Integer; end", ecDuplicateIdentifier, "a"},
        {"record a: Integer; b, A: Byte; end", ecDuplicateIdentifier, "A"},
        {"record a Integer; end", ecColonExpected, ""},
        {"record a: Foo; end", ecUnknownType, "Foo"},
        {"record a: Integer;", ecIdentifierExpected, ""},
        {"record a, b, c: array[0..99999999] of Byte; end", ecTypeMismatch, ""},   // 300 MB record
        {"()", ecIdentifierExpected, ""},
        {"(a b)", ecCloseRoundExpected, ""},
        {"(a, b", ecCloseRoundExpected, ""},
        {"(a,)", ecIdentifierExpected, ""},
        {"(Byte)", ecDuplicateIdentifier, "Byte"},
        {"(x, Result)", ecDuplicateIdentifier, "Result"},
        {"procedure(a Integer)", ecColonExpected, ""},
        {"procedure(a: Integer, b: Byte)", ecSemicolonExpected, ""},
        {"procedure(: Integer)", ecIdentifierExpected, ""},
        {"procedure(var)", ecIdentifierExpected, ""},
        {"procedure(a: array of Byte)", ecIdentifierExpected, ""},
        {"procedure(a: Foo)", ecUnknownIdentifier, "Foo"},
        {"function(x: Integer) Integer", ecColonExpected, ""},
        {"function: Foo", ecUnknownIdentifier, "Foo"},
        {"record a: {never closed", ecCommentError, ""},
        {"array of 'x", ecStringError, ""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Define(k.text, "TFail"), nullptr) << k.text;
        ASSERT_TRUE(c.FirstError) << k.text;
        EXPECT_EQ(int(c.FirstError->Kind), int(k.kind)) << k.text;
        EXPECT_EQ(c.FirstError->Param, k.param) << k.text;
    }
}

TEST_F(KsTypes, ErrorsAndTypesCarryScriptPositions) {
    EXPECT_EQ(Define("record\n  a: Integer\nend"), nullptr);
    ASSERT_TRUE(c.FirstError);
    EXPECT_EQ(c.FirstError->Kind, ecSemicolonExpected);
    EXPECT_EQ(c.FirstError->Row, 3u);
    EXPECT_EQ(c.FirstError->Col, 1u);

    EXPECT_EQ(Define("record a: Byte; b:\n  { never"), nullptr);
    ASSERT_TRUE(c.FirstError);
    EXPECT_EQ(c.FirstError->Kind, ecCommentError);
    EXPECT_EQ(c.FirstError->Row, 2u);
    EXPECT_EQ(c.FirstError->Col, 3u);

    TKsType* t = Define("\n  record a: Byte; end", "TPos");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->SourceRow, 2u);
    EXPECT_EQ(t->SourceCol, 3u);
    EXPECT_EQ(t->SourcePos, 3);
    // Host text has no place in the script.
    TKsType* h = c.DeclareTypeFromText("THost", "\n  record a: Byte; end");
    EXPECT_EQ(h->SourcePos, -1);
    EXPECT_EQ(h->SourceRow, 0u);
}

TEST_F(KsTypes, DeepNestingStopsWithAnError) {
    struct Case {
        std::string text;
        bool ok;
    };
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::vector<Case> cases = {
        {repeat("array of ", 40) + "Byte", true},
        {repeat("array of ", 70) + "Byte", false},
        {repeat("array of ", 200000) + "Byte", false},   // would overflow the stack unchecked
        {repeat("record a: ", 40) + "Byte;" + repeat(" end;", 39) + " end", true},
        {repeat("record a: ", 70) + "Byte;" + repeat(" end;", 69) + " end", false},
        {repeat("array[0..1] of ", 20) + "Byte", true},
    };
    for (const auto& k : cases) {
        TKsType* t = Define(k.text);
        EXPECT_EQ(t != nullptr, k.ok) << k.text.substr(0, 40);
        if (!k.ok) {
            ASSERT_TRUE(c.FirstError);
            EXPECT_EQ(c.FirstError->Kind, ecCustomError);
            EXPECT_EQ(c.FirstError->Param, "Type definition nested too deeply");
        }
    }
    // A chain of named types nests just as deep, one declaration at a time.
    std::string previous = "Byte";
    int declared = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "TChain" + std::to_string(i);
        if (!Define("array of " + previous, name)) break;
        previous = name;
        ++declared;
    }
    EXPECT_GE(declared, 40);
    EXPECT_LT(declared, 100);
    ASSERT_TRUE(c.FirstError);
    EXPECT_EQ(c.FirstError->Kind, ecCustomError);
}

TEST_F(KsTypes, AnonymousDynamicArraysAreShared) {
    TKsType* first = Define("array of Byte");
    EXPECT_EQ(Define("array of Byte"), first);                 // Byte is used: reuse
    EXPECT_NE(Define("array of Byte", "TBytes"), first);       // a named type is always new
    c.FindOrAddTypeFromText("!OPENARRAYOFS32", "array of Longint");
    TKsType* ints = Define("array of Integer");
    EXPECT_NE(ints, T("!OPENARRAYOFS32"));                     // names beginning "!" are not shared
    EXPECT_EQ(Define("array of LongInt"), ints);
    // An element type that is not used yet gets a new array every time.
    Define("record x: Byte; end", "TRec");
    EXPECT_NE(Define("array of TRec"), Define("array of TRec"));
}

TEST_F(KsTypes, HostTypeText) {
    TKsType* bytes = c.DeclareTypeFromText("TBytes", "array of Byte");
    EXPECT_EQ(Describe(bytes), "ARRAY OF BYTE");
    EXPECT_EQ(bytes->DeclaredName, "TBytes");
    EXPECT_FALSE(bytes->NameInOutput);

    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"TBad", "record a: Integer end"}, {"TEnumBad", "(q1, q2"}, {"TDeep", "array of set of Integer"}}) {
        try {
            c.DeclareTypeFromText(name, text);
            ADD_FAILURE() << text;
        } catch (const EKsCompilerException& e) {
            EXPECT_EQ(e.Message, "Unable to register type " + name);
        }
        EXPECT_EQ(T(name), nullptr) << name;   // nothing of it stays
    }
    EXPECT_EQ(c.FindConstant("Q1"), nullptr);
    EXPECT_FALSE(c.FirstError);   // host text makes no messages

    TKsType* open = c.FindOrAddTypeFromText("!OPENARRAYOFCHAR", "array of Char");
    EXPECT_TRUE(open->NameInOutput);
    EXPECT_EQ(c.FindOrAddTypeFromText("!OPENARRAYOFCHAR", "ignored"), open);
}

TEST_F(KsTypes, HostParameterTypes) {
    c.DeclareClass(nullptr, "TPlayer");
    struct Case {
        std::string text;
        bool ok;
        std::string type;   // "" for untyped
    };
    const std::vector<Case> cases = {
        {"Integer", true, "LONGINT"},
        {"const", true, ""},
        {"array of const", true, "!OPENARRAYOFCONST"},
        {"array of Integer", true, "!OPENARRAYOFS32"},
        {"array of Cardinal", true, "!OPENARRAYOFU32"},
        {"array of Byte", true, "!OPENARRAYOFU8"},
        {"array of string", true, "!OPENARRAYOFSTRING"},
        {"array of Variant", true, "!OPENARRAYOFVARIANT"},
        {"array of WideChar", true, "!OPENARRAYOFWIDECHAR"},
        {"array of Boolean", false, ""},
        {"array of TPlayer", false, ""},   // needs a TObject class
        {"array Integer", false, ""},
        {"Foo", false, ""},
        {"", false, ""},
    };
    for (const auto& k : cases) {
        TKsPascalParser p;
        p.SetText(k.text);
        TKsType* t = reinterpret_cast<TKsType*>(1);
        EXPECT_EQ(c.ReadHostParameterType(p, t), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(t ? t->Name : "", k.type) << k.text;
        }
    }
    EXPECT_EQ(Describe(T("!OPENARRAYOFCONST")), "ARRAY OF POINTER");
    c.DeclareClass(nullptr, "TObject");
    TKsPascalParser p;
    p.SetText("array of TPlayer");
    TKsType* t = nullptr;
    ASSERT_TRUE(c.ReadHostParameterType(p, t));
    EXPECT_EQ(Describe(t), "ARRAY OF TOBJECT");
}

TEST_F(KsTypes, MarkTypeUsedNumbersDependenciesFirst) {
    Define("(x, y)", "TE");
    Define("record f: TE; g: set of TE; h: function(a: TE): Word; end", "TR");
    const std::int32_t next = c.TypeCounter;
    TKsType* r = c.MarkTypeUsed(T("TR"));
    auto* rec = dynamic_cast<TKsRecordType*>(r);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(T("TE")->OutputTypeNo, next);
    EXPECT_EQ(rec->Fields[1].FieldType->OutputTypeNo, next + 1);
    EXPECT_EQ(rec->Fields[2].FieldType->OutputTypeNo, next + 2);
    EXPECT_EQ(r->OutputTypeNo, next + 3);
    EXPECT_EQ(c.MarkTypeUsed(Define("TR")), r);   // already used: unchanged
    EXPECT_EQ(c.TypeCounter, next + 4);
}

TEST_F(KsTypes, Compatibility) {
    Define("(a1, a2)", "TEnum");
    Define("(b1, b2, b3)", "TEnum2");
    Define("set of TEnum", "TSet");
    Define("set of Char", "TSet2");
    Define("record x: Byte; end", "TRec");
    Define("record y: string; end", "TRec2");
    Define("array of Integer", "TDyn");
    Define("array[0..3] of Integer", "TStat");
    Define("array[0..3] of Byte", "TStatB");
    Define("array of string", "TStr");
    Define("procedure(a: Integer)", "TProc");
    Define("procedure(a: Integer)", "TProc2");
    TKsCompileTimeClass* base = c.DeclareClass(nullptr, "TBase");
    c.DeclareClass(base, "TDerived");
    TKsGuid g{};
    TKsInterface* unknown = c.DeclareInterface(nullptr, g, "IUnknown");
    c.DeclareInterface(unknown, g, "IDispatch");

    struct Case {
        std::string destination, source;
        bool cast, compatible;
    };
    const std::vector<Case> cases = {
        {"Extended", "Integer", false, true},   {"Integer", "Extended", false, false},
        {"string", "Char", false, true},        {"Char", "string", false, false},
        {"Byte", "Int64", false, true},         {"Int64", "Cardinal", false, true},
        {"Currency", "Byte", false, true},      {"Single", "Currency", false, true},
        {"Byte", "Currency", false, false},     {"string", "Byte", false, false},
        {"Byte", "TEnum", false, false},        {"Byte", "TEnum", true, true},
        {"TEnum", "Byte", true, false},         {"TEnum", "TEnum2", false, true},
        {"Boolean", "TEnum", false, true},      {"TSet", "TSet2", false, true},
        {"TSet", "Byte", false, false},         {"TRec", "TRec2", false, true},
        {"TRec", "Integer", false, false},      {"TDyn", "TStatB", false, true},
        {"TStat", "TDyn", false, true},         {"TDyn", "TStr", false, false},
        {"Variant", "TRec", false, true},       {"TRec", "Variant", false, true},
        {"Pointer", "string", false, true},     {"TSet", "!NotificationVariant", false, true},
        {"WideString", "Char", false, true},    {"WideChar", "Char", false, true},
        {"WideChar", "WideString", false, false}, {"Char", "WideChar", false, false},
        {"PChar", "WideString", false, true},   {"WideString", "PChar", false, true},
        {"TProc", "TProc", false, true},        {"TProc", "TProc2", false, false},
        {"TProc", "Integer", false, false},     {"TBase", "TDerived", false, true},
        {"TDerived", "TBase", false, false},    {"TBase", "TBase", false, true},
        {"TBase", "IUnknown", false, false},    {"IUnknown", "IDispatch", false, true},
        {"IDispatch", "IUnknown", false, false}, {"IUnknown", "TDerived", false, true},
        {"Integer", "Byte", false, true},       {"Boolean", "Byte", false, false},
    };
    for (const auto& k : cases) {
        const TKsType* d = T(k.destination);
        const TKsType* s = T(k.source);
        ASSERT_NE(d, nullptr) << k.destination;
        ASSERT_NE(s, nullptr) << k.source;
        EXPECT_EQ(TypesCompatible(d, s, k.cast), k.compatible) << k.destination << " := " << k.source;
    }
    EXPECT_FALSE(TypesCompatible(nullptr, T("Byte"), true));
    EXPECT_FALSE(TypesCompatible(T("Byte"), nullptr, true));
}

TEST_F(KsTypes, ProcedureMatchesProceduralType) {
    TKsType* proc = Define("function(a: Integer; var b: string): Byte", "TFunc");
    TKsParametersDecl decl;
    decl.ResultType = T("Byte");
    decl.AddParam("x", PARAM_VALUE, T("LongInt"));
    decl.AddParam("y", PARAM_VAR, T("string"));
    EXPECT_TRUE(ProcMatchesType(proc, decl));
    EXPECT_TRUE(ProcMatchesType(T("TFunc"), decl));

    TKsParametersDecl other = decl;
    other.Params[1].Mode = PARAM_OUT;
    EXPECT_FALSE(ProcMatchesType(proc, other));
    other = decl;
    other.ResultType = T("Word");
    EXPECT_FALSE(ProcMatchesType(proc, other));
    other = decl;
    other.Params.pop_back();
    EXPECT_FALSE(ProcMatchesType(proc, other));
    other = decl;
    other.Params[0].ParamType = T("Cardinal");
    EXPECT_FALSE(ProcMatchesType(proc, other));
    EXPECT_FALSE(ProcMatchesType(T("Integer"), decl));
    EXPECT_EQ(ParameterSignature(decl), std::string("\x01\x00\x01", 3));
}

TEST_F(KsTypes, ValueAccessors) {
    struct Case {
        std::string type;
        std::function<void(CompileValue&)> set;
        bool intOk;
        std::int64_t asInt64;
        std::int32_t asInt;
        std::uint32_t asUInt;
        bool realOk;
        long double asReal;
        bool stringOk;
        std::string asString;
    };
    const std::vector<Case> cases = {
        {"Byte", [](CompileValue& v) { v.U8 = 255; }, true, 255, 255, 255, true, 255, false, ""},
        {"ShortInt", [](CompileValue& v) { v.S8 = -1; }, true, -1, -1, 0xFFFFFFFF, true, -1, false, ""},
        {"SmallInt", [](CompileValue& v) { v.S16 = -300; }, true, -300, -300, 0xFFFFFED4, true, -300, false, ""},
        {"LongWord", [](CompileValue& v) { v.U32 = 0xFFFFFFFF; }, true, 4294967295, -1, 0xFFFFFFFF, true, 4294967295.0L,
         false, ""},
        {"Int64", [](CompileValue& v) { v.S64 = 0x100000001; }, true, 0x100000001, 1, 1, true, 4294967297.0L, false, ""},
        {"Char", [](CompileValue& v) { v.U8 = 'A'; }, true, 65, 65, 65, true, 65, true, "A"},
        {"WideChar", [](CompileValue& v) { v.U16 = 0x20AC; }, true, 0x20AC, 0x20AC, 0x20AC, true, 0x20AC, true, "\x80"},
        {"Boolean", [](CompileValue& v) { v.U32 = 1; }, true, 1, 1, 1, false, 0, false, ""},
        {"Currency", [](CompileValue& v) { v.Currency = 15000; }, false, 0, 0, 0, true, 1.5L, false, ""},
        {"Double", [](CompileValue& v) { v.Double = 2.5; }, false, 0, 0, 0, true, 2.5L, false, ""},
        {"Single", [](CompileValue& v) { v.Single = 0.5f; }, false, 0, 0, 0, true, 0.5L, false, ""},
        {"string", [](CompileValue& v) { v.Str = "abc"; }, false, 0, 0, 0, false, 0, true, "abc"},
        {"WideString", [](CompileValue& v) { v.WideStr = u"a\u0100"; }, false, 0, 0, 0, false, 0, true, "a?"},
        {"Variant", [](CompileValue&) {}, false, 0, 0, 0, false, 0, false, ""},
    };
    for (const auto& k : cases) {
        auto v = NewValue(T(k.type));
        k.set(*v);
        bool ok = false;
        EXPECT_EQ(ValueAsInt64(*v, ok), k.asInt64) << k.type;
        EXPECT_EQ(ok, k.intOk) << k.type;
        EXPECT_EQ(ValueAsInt(*v, ok), k.asInt) << k.type;
        EXPECT_EQ(ValueAsUInt(*v, ok), k.asUInt) << k.type;
        EXPECT_EQ(ValueAsReal(*v, ok), k.asReal) << k.type;
        EXPECT_EQ(ok, k.realOk) << k.type;
        EXPECT_EQ(ValueAsString(*v, ok), k.asString) << k.type;
        EXPECT_EQ(ok, k.stringOk) << k.type;
        ValueAsWideString(*v, ok);
        EXPECT_EQ(ok, k.stringOk) << k.type;
    }
    auto s = NewValue(T("string"));
    EXPECT_TRUE(SetStringValue(*s, "\x80x"));
    bool ok;
    EXPECT_EQ(ValueAsWideString(*s, ok), u"\u20ACx");
    EXPECT_FALSE(SetWideStringValue(*s, u"no"));
    auto b = NewValue(c.BooleanType);
    SetBooleanValue(*b, true);
    EXPECT_EQ(b->U32, 1u);
    FinalizeValue(*s);
    EXPECT_TRUE(s->Str.empty());
}

TEST_F(KsTypes, ConvertToReal) {
    struct Case {
        std::string from;
        std::function<void(CompileValue&)> set;
        std::string to;
        bool ok;
        long double expected;   // ValueAsReal afterwards
    };
    const std::vector<Case> cases = {
        {"Byte", [](CompileValue& v) { v.U8 = 200; }, "Extended", true, 200},
        {"LongWord", [](CompileValue& v) { v.U32 = 0xFFFFFFFF; }, "Double", true, 4294967295.0L},
        {"LongInt", [](CompileValue& v) { v.S32 = -5; }, "Single", true, -5},
        {"Int64", [](CompileValue& v) { v.S64 = (std::int64_t{1} << 62) + 1; }, "Extended", true,
         4611686018427387905.0L},
        {"Extended", [](CompileValue& v) { v.Extended = 1.5L; }, "Currency", true, 1.5L},
        {"LongInt", [](CompileValue& v) { v.S32 = 3; }, "Currency", true, 3},
        {"Extended", [](CompileValue& v) { v.Extended = 0.00005L; }, "Currency", true, 0},   // half to even
        {"Extended", [](CompileValue& v) { v.Extended = 0.00015L; }, "Currency", true, 0.0002L},
        {"Currency", [](CompileValue& v) { v.Currency = 12345; }, "Currency", true, 1.2345L},
        {"Char", [](CompileValue& v) { v.U8 = 'A'; }, "Double", true, 65},
        {"Int64", [](CompileValue& v) { v.S64 = INT64_MAX; }, "Currency", false, 9223372036854775807.0L},
        {"string", [](CompileValue& v) { v.Str = "x"; }, "Double", false, 0},
    };
    for (const auto& k : cases) {
        auto v = NewValue(T(k.from));
        k.set(*v);
        EXPECT_EQ(ConvertToReal(*v, T(k.to)), k.ok) << k.from << " -> " << k.to;
        bool ok;
        const long double r = ValueAsReal(*v, ok);
        if (k.ok) {
            EXPECT_EQ(v->ValueType, T(k.to)) << k.from << " -> " << k.to;
            EXPECT_NEAR(static_cast<double>(r), static_cast<double>(k.expected), 1e-12) << k.from << " -> " << k.to;
        } else {
            EXPECT_EQ(v->ValueType, T(k.from)) << "a failed conversion changes nothing";
        }
    }
    auto c15 = NewValue(T("Extended"));
    c15->Extended = 1.5L;
    ConvertToReal(*c15, T("Currency"));
    EXPECT_EQ(c15->Currency, 15000);   // Currency holds the amount times 10000
    auto big = NewValue(T("Extended"));
    big->Extended = 1e40L;
    ASSERT_TRUE(ConvertToReal(*big, T("Single")));
    EXPECT_TRUE(std::isinf(big->Single));
    auto other = NewValue(T("LongInt"));
    other->S32 = 9;
    EXPECT_TRUE(ConvertToReal(*other, T("Byte")));   // not a real type: only the type changes
    EXPECT_EQ(other->ValueType, T("Byte"));
}

TEST_F(KsTypes, Constants) {
    struct IntCase {
        std::string type;
        std::int32_t value;
        std::function<bool(const CompileValue&)> holds;
    };
    const std::vector<IntCase> ints = {
        {"Byte", 300, [](const CompileValue& v) { return v.U8 == 44; }},
        {"ShortInt", 200, [](const CompileValue& v) { return v.S8 == -56; }},
        {"Word", -1, [](const CompileValue& v) { return v.U16 == 65535; }},
        {"Int64", -2, [](const CompileValue& v) { return v.S64 == -2; }},
        {"Currency", 1, [](const CompileValue& v) { return v.Currency == 10000; }},
        {"Double", 7, [](const CompileValue& v) { return v.Double == 7.0; }},
        {"Boolean", 258, [](const CompileValue& v) { return v.U32 == 2; }},   // an enumeration's width
    };
    for (const auto& k : ints) {
        TKsConstant* cn = c.AddConstant("K" + k.type, T(k.type));
        cn->AssignInteger(k.value);
        EXPECT_TRUE(k.holds(*cn->Value)) << k.type;
    }
    for (const std::string type : {"string", "Char", "WideChar", "Variant"}) {
        try {
            c.AddConstant("Bad", T(type))->AssignInteger(1);
            ADD_FAILURE() << type;
        } catch (const EKsCompilerException& e) {
            EXPECT_EQ(e.Message, "Constant Value Type Mismatch") << type;
        }
    }
    TKsConstant* ch = c.AddConstant("Ch", T("Char"));
    ch->AssignText("xyz");
    EXPECT_EQ(ch->Value->U8, 'x');
    ch->AssignText("");
    EXPECT_EQ(ch->Value->U8, 0);
    TKsConstant* ws = c.AddConstant("Ws", T("WideString"));
    ws->AssignText("\x80");
    EXPECT_EQ(ws->Value->WideStr, u"\u20AC");
    TKsConstant* none = c.AddConstant("None", T("Byte"));
    none->Value.reset();
    EXPECT_THROW(none->AssignText("x"), EKsCompilerException);
    EXPECT_THROW(c.AddConstant("I", T("Integer"))->AssignText("1"), EKsCompilerException);
    EXPECT_EQ(c.FindConstant("KBYTE")->DeclaredName, "KByte");
}

TEST(KsSets, ByteStringOperations) {
    struct Case {
        std::string a, b;
        std::string unionAB, differenceAB, intersectionAB;
        bool subsetAB, equalAB;
    };
    const std::vector<Case> cases = {
        {"\x03", "\x06", "\x07", "\x01", "\x02", false, false},
        {"\x02", "\x06", "\x06", std::string(1, '\0'), "\x02", true, false},
        {std::string("\x00\xF0", 2), std::string("\x00\xF0", 2), std::string("\x00\xF0", 2), std::string(2, '\0'),
         std::string("\x00\xF0", 2), true, true},
        {"", "", "", "", "", true, true},
    };
    for (const auto& k : cases) {
        std::string u = k.a, d = k.a, i = k.a;
        EXPECT_TRUE(ConstSetUnion(u, k.b));
        EXPECT_TRUE(ConstSetDifference(d, k.b));
        EXPECT_TRUE(ConstSetIntersection(i, k.b));
        EXPECT_EQ(u, k.unionAB);
        EXPECT_EQ(d, k.differenceAB);
        EXPECT_EQ(i, k.intersectionAB);
        EXPECT_EQ(ConstSetSubset(k.a, k.b), k.subsetAB);
        EXPECT_EQ(ConstSetEqual(k.a, k.b), k.equalAB);
    }
    // Different sizes are different set types: nothing is combined.
    std::string a = "\x01";
    EXPECT_FALSE(ConstSetUnion(a, std::string(2, '\xFF')));
    EXPECT_EQ(a, "\x01");
    EXPECT_FALSE(ConstSetSubset("\x01", std::string("\x01\x00", 2)));
    EXPECT_FALSE(ConstSetEqual("\x01", std::string("\x01\x00", 2)));
}

TEST(KsSets, MembersOutsideTheSetAreNeverTouched) {
    struct Case {
        std::uint32_t bytes, bits;
        std::int64_t member;
        bool inside;
    };
    const std::vector<Case> cases = {
        {1, 3, 0, true},   {1, 3, 2, true},   {1, 3, 3, false},   {1, 3, 7, false},  {1, 3, -1, false},
        {32, 256, 255, true}, {32, 256, 256, false}, {32, 256, 1000000, false},
        {1, 256, 8, false},   // a byte string shorter than its bit count
    };
    for (const auto& k : cases) {
        std::string set(k.bytes, '\0');
        EXPECT_EQ(ConstSetInclude(set, k.bits, k.member), k.inside) << k.bits << " " << k.member;
        EXPECT_EQ(set.size(), k.bytes);
        EXPECT_EQ(ConstSetTest(set, k.bits, k.member), k.inside) << k.bits << " " << k.member;
        if (!k.inside) {
            EXPECT_EQ(set, std::string(k.bytes, '\0'));
        }
    }
    // Bits the byte holds beyond the members do not count as members.
    EXPECT_FALSE(ConstSetTest("\xFF", 3, 5));
    EXPECT_TRUE(ConstSetTest("\x20", 8, 5));
}

TEST_F(KsTypes, SetValues) {
    Define("(s0, s1, s2)", "TSmall");
    TKsType* small = Define("set of TSmall");
    auto v = NewValue(small);
    EXPECT_EQ(v->Str.size(), 1u);
    EXPECT_TRUE(SetValueInclude(*v, 2));
    EXPECT_FALSE(SetValueInclude(*v, 3));
    EXPECT_TRUE(SetValueTest(*v, 2));
    EXPECT_FALSE(SetValueTest(*v, 1));
    v->Str[0] = '\xFF';
    EXPECT_FALSE(SetValueTest(*v, 7));
    auto notSet = NewValue(T("Byte"));
    EXPECT_FALSE(SetValueInclude(*notSet, 0));
    auto bytes = NewValue(Define("set of Byte"));
    EXPECT_EQ(bytes->Str.size(), 32u);
    EXPECT_TRUE(SetValueInclude(*bytes, 255));
    EXPECT_EQ(static_cast<unsigned char>(bytes->Str[31]), 0x80);
}

TEST_F(KsTypes, EnumerationWidths) {
    auto members = [](int n) {
        std::string s = "(";
        for (int i = 0; i < n; ++i) s += (i ? ", m" : "m") + std::to_string(i);
        return s + ")";
    };
    struct Case {
        int members;
        TKsBaseType width;
        std::size_t writtenBytes;
    };
    // Small ones are read from text; the large ones are made directly, which
    // tests the same rule without reading 65537 names.
    const std::vector<Case> cases = {{1, BASE_U8, 1}, {256, BASE_U8, 1}, {257, BASE_U16, 2}, {65536, BASE_U16, 2},
                                     {65537, BASE_U32, 4}};
    for (const auto& k : cases) {
        c.Constants.clear();   // member names repeat between cases
        const std::string name = "TW" + std::to_string(k.members);
        TKsType* e = nullptr;
        if (k.members <= 257) {
            e = Define(members(k.members), name);
        } else {
            e = c.DeclareType(name, BASE_ENUM);
            static_cast<TKsEnumType*>(e)->MaxOrdinal = static_cast<std::uint32_t>(k.members - 1);
        }
        ASSERT_NE(e, nullptr) << k.members;
        EXPECT_EQ(OutputBaseType(e), k.width) << k.members;
        c.MarkTypeUsed(e);
        auto v = NewValue(e);
        v->U32 = static_cast<std::uint32_t>(k.members - 1);
        std::string code;
        WriteValue(code, *v);
        EXPECT_EQ(code.size(), 4 + k.writtenBytes) << k.members;
        EXPECT_EQ(TypeValueSize(e), k.writtenBytes);
        // Sets over 256 members are refused.
        EXPECT_EQ(Define("set of " + name) == nullptr, k.members > 256) << k.members;
    }
}

TEST_F(KsTypes, WriteValueEncoding) {
    TKsType* proc = c.MarkTypeUsed(Define("procedure", "TP"));
    Define("(w0, w1, w2)", "TW");
    TKsType* set3 = c.MarkTypeUsed(Define("set of TW"));
    TKsType* typeValue = c.FindTypeByBase(BASE_TYPE_VALUE);
    auto number = [](const TKsType* t) {
        std::string s;
        EmitU32(s, static_cast<std::uint32_t>(t->OutputTypeNo));
        return Hex(s);
    };
    struct Case {
        TKsType* type;
        std::function<void(CompileValue&)> set;
        std::string payload;   // hex after the type number
    };
    const std::vector<Case> cases = {
        {T("Byte"), [](CompileValue& v) { v.U8 = 7; }, "07"},
        {T("ShortInt"), [](CompileValue& v) { v.S8 = -2; }, "FE"},
        {T("Word"), [](CompileValue& v) { v.U16 = 0x1234; }, "3412"},
        {T("SmallInt"), [](CompileValue& v) { v.S16 = -2; }, "FEFF"},
        {T("LongInt"), [](CompileValue& v) { v.S32 = -2; }, "FEFFFFFF"},
        {T("Cardinal"), [](CompileValue& v) { v.U32 = 0x01020304; }, "04030201"},
        {T("Int64"), [](CompileValue& v) { v.S64 = -2; }, "FEFFFFFFFFFFFFFF"},
        {T("Currency"), [](CompileValue& v) { v.Currency = 15000; }, "983A000000000000"},
        {T("Single"), [](CompileValue& v) { v.Single = 1.0f; }, "0000803F"},
        {T("Double"), [](CompileValue& v) { v.Double = 1.0; }, "000000000000F03F"},
        {T("Extended"), [](CompileValue& v) { v.Extended = 1.0L; }, "0000000000000080FF3F"},
        {T("Char"), [](CompileValue& v) { v.U8 = 'A'; }, "41"},
        {T("WideChar"), [](CompileValue& v) { v.U16 = 0x20AC; }, "AC20"},
        {T("string"), [](CompileValue& v) { v.Str = "hi"; }, "020000006869"},
        {T("string"), [](CompileValue&) {}, "00000000"},
        {T("WideString"), [](CompileValue& v) { v.WideStr = u"h\u20AC"; }, "020000006800AC20"},
        {c.BooleanType, [](CompileValue& v) { v.U32 = 1; }, "01"},
        {set3, [](CompileValue& v) { SetValueInclude(v, 0); SetValueInclude(v, 2); }, "05"},
        {set3, [](CompileValue& v) { v.Str = "\x01\x02\x03"; }, "01"},   // exactly the set's size
        {proc, [](CompileValue& v) { v.U32 = 7; }, "07000000"},
        {typeValue, [this](CompileValue& v) { v.TypeValue = T("LongInt"); }, number(T("LongInt"))},
        {T("Variant"), [](CompileValue&) {}, ""},
        {T("Pointer"), [](CompileValue&) {}, ""},
    };
    for (const auto& k : cases) {
        auto v = NewValue(k.type);
        k.set(*v);
        std::string code = "\xAA";   // values are appended
        WriteValue(code, *v);
        EXPECT_EQ(Hex(code), "AA" + number(k.type) + k.payload) << k.type->Name;
    }
    std::string code;
    EmitByte(code, 9);
    EmitBytes(code, std::string_view("ab"));
    EmitU32(code, 0x11223344);
    EXPECT_EQ(Hex(code), "09616244332211");
}

TEST_F(KsTypes, ValueSizes) {
    struct Case {
        std::string text;
        std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {"record a: Byte; b: LongInt; c: Word; end", 7},   // packed
        {"array[1..3] of Extended", 30},
        {"set of TNine", 2},
        {"record v: Variant; p: Pointer; s: string; f: procedure; end", 16 + 12 + 4 + 12},
        {"array of record x: Extended; end", 4},
        {"array[0..9] of array[0..9] of Int64", 800},
    };
    Define("(n0, n1, n2, n3, n4, n5, n6, n7, n8)", "TNine");
    for (const auto& k : cases) EXPECT_EQ(TypeValueSize(Define(k.text)), k.size) << k.text;
}

TEST_F(KsTypes, ClassesAndInterfaces) {
    TKsCompileTimeClass* base = c.DeclareClass(nullptr, "TBase");
    TKsCompileTimeClass* derived = c.DeclareClass(base, "TDerived");
    EXPECT_EQ(c.DeclareClass(nullptr, "tbase"), base);
    EXPECT_EQ(c.LookupClass("TDERIVED"), derived);
    EXPECT_EQ(c.LookupClass("nope"), nullptr);
    EXPECT_TRUE(base->ClassType->NameInOutput);
    EXPECT_EQ(T("TDerived"), derived->ClassType);
    EXPECT_THROW(c.DeclareClass(derived, "TBase"), EKsCompilerException);   // would loop
    EXPECT_EQ(base->Parent, nullptr);

    TKsGuid unknownGuid{}, dispatchGuid{};
    ASSERT_TRUE(ParseGuid("{00000000-0000-0000-C000-000000000046}", unknownGuid));
    ASSERT_TRUE(ParseGuid("00020400-0000-0000-C000-000000000046", dispatchGuid));
    EXPECT_EQ(Hex(std::string(dispatchGuid.begin(), dispatchGuid.end())), "0004020000000000C000000000000046");
    EXPECT_FALSE(ParseGuid("{0002040-0000-0000-C000-000000000046}", dispatchGuid));
    EXPECT_FALSE(ParseGuid("{00020400-0000-0000-C000-00000000004G}", dispatchGuid));

    TKsInterface* unknown = c.DeclareInterface(nullptr, unknownGuid, "IUnknown");
    for (int i = 0; i < 3; ++i) unknown->AddMethod(TKsParametersDecl(), 0);
    TKsInterface* dispatch = c.DeclareInterface(unknown, unknownGuid, "IDispatch");
    for (int i = 0; i < 4; ++i) dispatch->AddMethod(TKsParametersDecl(), 0);
    EXPECT_EQ(dispatch->Methods[0]->Slot(), 3u);
    EXPECT_EQ(dispatch->Methods[3]->Slot(), 6u);
    EXPECT_EQ(unknown->Methods[2]->Slot(), 2u);
    // Declared again: the GUID and parent are replaced, the interface stays.
    EXPECT_EQ(c.DeclareInterface(unknown, dispatchGuid, "idispatch"), dispatch);
    EXPECT_EQ(dispatch->Guid, dispatchGuid);
    EXPECT_EQ(c.LookupInterface("IDISPATCH"), dispatch);
    EXPECT_THROW(c.DeclareInterface(dispatch, unknownGuid, "IUnknown"), EKsCompilerException);
    EXPECT_EQ(unknown->Parent, nullptr);
}

TEST_F(KsTypes, LateBindingPieces) {
    TKsGuid g{};
    c.DeclareInterface(nullptr, g, "IDispatch");
    auto* variant = dynamic_cast<TKsVariantType*>(T("Variant"));
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->LateBindingProcNo(c), -1);   // no procedures here
    TKsType* self = variant->LateBindingSelfType(c);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->Name, "IDISPATCH");
    EXPECT_TRUE(self->Used);
    TKsType* args = variant->LateBindingArgsType(c);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Name, "!OPENARRAYOFVARIANT");
    EXPECT_TRUE(args->Used);
    EXPECT_EQ(Describe(args), "ARRAY OF VARIANT");
    EXPECT_EQ(variant->LateBindingArgsType(c), args);
    EXPECT_EQ(variant->LateBindingResultType(c), T("Variant"));
}

TEST_F(KsTypes, Attributes) {
    TKsAttributes a;
    TKsAttribute& first = a.Add();
    first.Values.push_back(NewValue(T("string")));
    first.Values[0]->Str = "v";
    TKsAttributes copy;
    copy.Assign(a);
    ASSERT_EQ(copy.Count(), 1u);
    EXPECT_EQ(copy.Items(0)->Values[0]->Str, "v");
    EXPECT_NE(copy.Items(0), a.Items(0));
    TKsAttributes moved;
    moved.Assign(a, true);
    EXPECT_EQ(moved.Count(), 1u);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(moved.Items(1), nullptr);
}

TEST(KsCompilerErrors, MessageTexts) {
    // The texts operators read; parameters go where the message names them.
    EXPECT_EQ(CompilerErrorText(ecUnknownIdentifier, "x"), "Unknown identifier 'x'");
    EXPECT_EQ(CompilerErrorText(ecDuplicateIdentifier, "a"), "Duplicate identifier 'a'");
    EXPECT_EQ(CompilerErrorText(ecUnknownType, "Foo"), "Unknown type 'Foo'");
    EXPECT_EQ(CompilerErrorText(ecInternalError, "00015"), "Internal error (00015)");
    EXPECT_EQ(CompilerErrorText(ecUnSetLabel, "L1"), "Label 'L1' not set");
    EXPECT_EQ(CompilerErrorText(ecCustomError, "as composed"), "as composed");
    EXPECT_EQ(CompilerErrorText(ecUnsatisfiedForward, "P"), "Unsatisfied Forward P");
    EXPECT_EQ(CompilerErrorText(ecSemicolonExpected, "ignored"), "Semicolon (';') expected");
    EXPECT_EQ(CompilerErrorText(42, ""), "Unknown error");
    EXPECT_EQ(CompilerErrorText(255, ""), "Unknown error");
    // Lexical error numbers 1..4 become kinds 2..5.
    EXPECT_EQ(LexicalErrorKind(LEX_COMMENT_ERROR), ecCommentError);
    EXPECT_EQ(LexicalErrorKind(LEX_STRING_ERROR), ecStringError);
    EXPECT_EQ(LexicalErrorKind(LEX_CHAR_ERROR), ecCharError);
    EXPECT_EQ(LexicalErrorKind(LEX_SYNTAX_ERROR), ecSyntaxError);
}
