// The type-definition grammar: procedural types, sets, enumerations, arrays,
// records and type names, for script text (the compiler's parser: errors are
// messages) and host text (a private parser: errors only make the result none).
#include <algorithm>
#include <limits>
#include <typeinfo>

#include "scriptengine/compiler/uKsCompilation.h"

namespace korvex::ks {

namespace {

std::uint32_t DepthOf(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t ? t->Depth : 1;
}

constexpr const char* kTooDeep = "Type definition nested too deeply";

// Counts one level of textual nesting for the length of a definition.
struct NestingLevel {
    explicit NestingLevel(int& n) : Count(n) { ++Count; }
    ~NestingLevel() { --Count; }
    int& Count;
};

}  // namespace

void TKsCompilation::PlaceType(TKsType* type, std::string_view name, TKsPascalParser& parser, std::uint32_t pos,
                               std::uint32_t row, std::uint32_t col) {
    type->SetName(name);
    if (&parser == Parser) {
        type->SourcePos = static_cast<std::int32_t>(pos);
        type->SourceRow = row;
        type->SourceCol = col;
    } else {
        // Positions in host text mean nothing in the script.
        type->SourcePos = -1;
        type->SourceRow = 0;
        type->SourceCol = 0;
    }
}

// TypeDefinition = TypeIdent | EnumType | SetType | ArrayType | RecordType | ProceduralType .
TKsType* TKsCompilation::ReadTypeDefinition(std::string_view name, TKsPascalParser& parser) {
    NestingLevel level(FTypeNesting);
    if (FTypeNesting > MAX_TYPE_NESTING) return Fail(parser, ecCustomError, kTooDeep);
    return ReadTypeDefinitionBody(name, parser);
}

// TypeDefinitionBody = the TypeDefinition after its first token is known.
TKsType* TKsCompilation::ReadTypeDefinitionBody(std::string_view name, TKsPascalParser& parser) {
    switch (parser.TokenKind()) {
        case TOK_PROCEDURE:
        case TOK_FUNCTION: return ReadProceduralType(name, parser);
        case TOK_SET: return ReadSetType(name, parser);
        case TOK_OPEN_ROUND: return ReadEnumType(name, parser);
        case TOK_ARRAY: return ReadArrayType(name, parser);
        case TOK_RECORD: return ReadRecordType(name, parser);
        case TOK_IDENTIFIER: return ReadNamedType(name, parser);
        default: return Fail(parser, ecIdentifierExpected);
    }
}

// ParameterType = TypeIdent .
bool TKsCompilation::ReadParameterTypeName(TKsPascalParser& parser, TKsType*& type) {
    if (parser.TokenKind() != TOK_IDENTIFIER) return Fail(parser, ecIdentifierExpected);
    type = LookupType(parser.TokenText());
    if (!type) return Fail(parser, ecUnknownIdentifier, parser.RawToken());
    parser.Next();
    return true;
}

// ProceduralType = ( "procedure" | "function" ) [ HeaderParameters ] [ ":" TypeIdent ] .
TKsType* TKsCompilation::ReadProceduralType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    if (parser.TokenKind() != TOK_PROCEDURE && parser.TokenKind() != TOK_FUNCTION)
        return Fail(parser, ecIdentifierExpected);
    const bool isFunction = parser.TokenKind() == TOK_FUNCTION;
    parser.Next();

    TKsParametersDecl decl;
    if (parser.TokenKind() == TOK_OPEN_ROUND && !ReadHeaderParameters(parser, false, decl)) return nullptr;
    if (isFunction) {
        if (parser.TokenKind() != TOK_COLON) return Fail(parser, ecColonExpected);
        parser.Next();
        if (!ReadParameterTypeName(parser, decl.ResultType)) return nullptr;
    }

    std::uint32_t depth = DepthOf(decl.ResultType);
    for (const auto& p : decl.Params) depth = std::max(depth, DepthOf(p.ParamType));
    if (depth + 1 > MAX_TYPE_NESTING) return Fail(parser, ecCustomError, kTooDeep);
    auto* t = NewType<TKsProceduralType>();
    PlaceType(t, name, parser, pos, row, col);
    t->ProcDecl = std::move(decl);
    t->Depth = depth + 1;
    return t;
}

// SetType = "set" "of" TypeDefinition .
TKsType* TKsCompilation::ReadSetType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    parser.Next();
    if (parser.TokenKind() != TOK_OF) return Fail(parser, ecOfExpected);
    parser.Next();
    if (parser.TokenKind() != TOK_IDENTIFIER) return Fail(parser, ecIdentifierExpected);
    TKsType* member = LookupType(parser.TokenText());
    if (!member) return Fail(parser, ecUnknownIdentifier);
    std::uint64_t bits = 0;
    if (member->BaseType == BASE_U8 || member->BaseType == BASE_CHAR)
        bits = 256;
    else if (const auto* e = dynamic_cast<const TKsEnumType*>(member))
        bits = std::uint64_t{e->MaxOrdinal} + 1;
    else
        return Fail(parser, ecTypeMismatch);
    // A set holds at most 256 members; a larger one (a set of LongBool, or of
    // an enumeration of 300 names) is refused here.
    if (bits > MAX_SET_BITS) return Fail(parser, ecTypeMismatch);
    parser.Next();
    auto* t = NewType<TKsSetType>();
    PlaceType(t, name, parser, pos, row, col);
    t->MemberType = member;
    t->Depth = member->Depth + 1;
    return t;
}

// EnumType = "(" Ident { "," Ident } ")" .
TKsType* TKsCompilation::ReadEnumType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    // Made first: the members are constants of this type.
    auto* t = NewType<TKsEnumType>();
    PlaceType(t, name, parser, pos, row, col);
    parser.Next();
    std::uint32_t count = 0;
    for (;;) {
        if (parser.TokenKind() != TOK_IDENTIFIER) return Fail(parser, ecIdentifierExpected);
        const std::string& upper = parser.TokenText();
        if (upper == "RESULT" || TypeNameTaken(upper)) return Fail(parser, ecDuplicateIdentifier, parser.RawToken());
        if (count == std::numeric_limits<std::uint32_t>::max()) return Fail(parser, ecTypeMismatch);
        TKsConstant* c = AddConstant(parser.RawToken(), t);
        c->Value->U32 = count++;
        if (&parser == Parser) {
            c->SourcePos = static_cast<std::int32_t>(parser.Position());
            c->SourceRow = parser.Row();
            c->SourceCol = parser.Column();
        }
        parser.Next();
        if (parser.TokenKind() == TOK_COMMA) {
            parser.Next();
            continue;
        }
        if (parser.TokenKind() == TOK_CLOSE_ROUND) {
            parser.Next();
            break;
        }
        return Fail(parser, ecCloseRoundExpected);
    }
    t->MaxOrdinal = count - 1;
    return t;
}

// ArrayBound = ConstExpression , an integer.
bool TKsCompilation::ReadArrayBound(TKsPascalParser& parser, std::int64_t& bound) {
    std::unique_ptr<CompileValue> v = ReadConstExpression(parser);
    if (!v) return false;
    const TKsType* t = ResolveTypeLink(v->ValueType);
    const bool integer = t && ((t->BaseType >= BASE_U8 && t->BaseType <= BASE_S32) || t->BaseType == BASE_S64);
    bool ok = false;
    if (integer) bound = ValueAsInt64(*v, ok);
    if (!ok) return Fail(parser, ecTypeMismatch);
    return true;
}

// ArrayType = "array" [ "[" ArrayBound ".." ArrayBound "]" ] "of" TypeDefinition .
TKsType* TKsCompilation::ReadArrayType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    parser.Next();
    bool bounded = false;
    std::int64_t low = 0, count = 0;
    if (parser.TokenKind() == TOK_OPEN_BLOCK) {
        bounded = true;
        parser.Next();
        std::int64_t high = 0;
        if (!ReadArrayBound(parser, low)) return nullptr;
        if (parser.TokenKind() != TOK_TWO_DOTS) return Fail(parser, ecPeriodExpected);
        parser.Next();
        if (!ReadArrayBound(parser, high)) return nullptr;
        if (parser.TokenKind() != TOK_CLOSE_BLOCK) return Fail(parser, ecCloseBlockExpected);
        // Bounds are 32-bit indexes at run time; the count is worked out in 64
        // bits so that no pair of bounds can wrap it into a small number.
        constexpr std::int64_t lo32 = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi32 = std::numeric_limits<std::int32_t>::max();
        if (low < lo32 || low > hi32 || high < lo32 || high > hi32) return Fail(parser, ecTypeMismatch);
        count = high - low + 1;
        if (count < 0 || count > static_cast<std::int64_t>(MAX_STATIC_ARRAY_COUNT))
            return Fail(parser, ecTypeMismatch);
        parser.Next();
    }
    if (parser.TokenKind() != TOK_OF) return Fail(parser, ecOfExpected);
    parser.Next();
    TKsType* element = ReadTypeDefinition("", parser);
    if (!element) return nullptr;
    if (element->Depth + 1 > MAX_TYPE_NESTING) return Fail(parser, ecCustomError, kTooDeep);

    if (bounded) {
        const std::uint64_t elementSize = TypeValueSize(element);
        if (count > 0 && elementSize > MAX_STATIC_VALUE_SIZE / static_cast<std::uint64_t>(count))
            return Fail(parser, ecTypeMismatch);
        auto* t = NewType<TKsStaticArrayType>();
        PlaceType(t, name, parser, pos, row, col);
        t->ElementType = element;
        t->StartIndex = static_cast<std::int32_t>(low);
        t->Length = static_cast<std::int32_t>(count);
        t->Depth = element->Depth + 1;
        return t;
    }
    if (name.empty() && element->Used) {
        for (auto& existing : Types) {
            TKsType& candidate = *existing;
            if (typeid(candidate) != typeid(TKsArrayType)) continue;
            auto* a = static_cast<TKsArrayType*>(&candidate);
            if (ResolveTypeLink(a->ElementType) == element && (a->Name.empty() || a->Name[0] != '!')) return a;
        }
    }
    auto* t = NewType<TKsArrayType>();
    PlaceType(t, name, parser, pos, row, col);
    t->ElementType = element;
    t->Depth = element->Depth + 1;
    return t;
}

// RecordType = "record" { Ident { "," Ident } ":" TypeDefinition ";" } "end" .
TKsType* TKsCompilation::ReadRecordType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    parser.Next();
    std::vector<TKsRecordFieldTypeDef> fields;
    std::uint32_t depth = 1;
    std::uint64_t size = 0;
    for (;;) {
        const std::size_t groupStart = fields.size();
        for (;;) {
            if (parser.TokenKind() != TOK_IDENTIFIER) return Fail(parser, ecIdentifierExpected);
            const std::string& upper = parser.TokenText();
            const std::uint32_t h = NameHash(upper);
            for (const auto& f : fields)
                if (f.NameHash == h && f.Name == upper) return Fail(parser, ecDuplicateIdentifier, parser.RawToken());
            fields.push_back(TKsRecordFieldTypeDef{parser.RawToken(), upper, h, nullptr});
            parser.Next();
            if (parser.TokenKind() != TOK_COMMA) break;
            parser.Next();
        }
        if (parser.TokenKind() != TOK_COLON) return Fail(parser, ecColonExpected);
        parser.Next();
        TKsType* fieldType = ReadTypeDefinition("", parser);
        if (!fieldType) return nullptr;
        depth = std::max(depth, fieldType->Depth);
        if (depth + 1 > MAX_TYPE_NESTING) return Fail(parser, ecCustomError, kTooDeep);
        const std::uint64_t fieldSize = TypeValueSize(fieldType);
        for (std::size_t i = groupStart; i < fields.size(); ++i) {
            fields[i].FieldType = fieldType;
            size += fieldSize;
            // The same cap as a static array: a record is allocated whole.
            if (size > MAX_STATIC_VALUE_SIZE) return Fail(parser, ecTypeMismatch);
        }
        if (parser.TokenKind() != TOK_SEMICOLON) return Fail(parser, ecSemicolonExpected);
        parser.Next();
        if (parser.TokenKind() == TOK_END) {
            parser.Next();
            break;
        }
    }
    auto* t = NewType<TKsRecordType>();
    PlaceType(t, name, parser, pos, row, col);
    t->Fields = std::move(fields);
    t->Depth = depth + 1;
    return t;
}

// TypeIdent = Ident , a declared type.
TKsType* TKsCompilation::ReadNamedType(std::string_view name, TKsPascalParser& parser) {
    const std::uint32_t pos = parser.Position(), row = parser.Row(), col = parser.Column();
    const std::string& upper = parser.TokenText();
    const std::uint32_t h = NameHash(upper);
    TKsType* found = nullptr;
    for (auto& t : Types)   // from the first registered: the first match wins
        if (t->NameHash == h && t->Name == upper) {
            found = ResolveTypeLink(t.get());
            break;
        }
    if (!found) return Fail(parser, ecUnknownType, parser.RawToken());
    parser.Next();
    if (name.empty()) return found;
    auto* link = NewType<TKsTypeLink>();
    PlaceType(link, name, parser, pos, row, col);
    link->LinkType = found;
    link->Depth = found->Depth;
    return link;
}

// ---------------------------------------------------------------------------
// Host-style parameter types

// HostParameterType = "const" | "array" "of" ( "const" | TypeIdent ) | TypeIdent .
bool TKsCompilation::ReadHostParameterType(TKsPascalParser& parser, TKsType*& type) {
    switch (parser.TokenKind()) {
        case TOK_CONST:
            type = nullptr;
            parser.Next();
            return true;
        case TOK_ARRAY: {
            parser.Next();
            if (parser.TokenKind() != TOK_OF) return false;
            parser.Next();
            if (parser.TokenKind() == TOK_CONST) {
                type = OpenArrayOfConstType();
                parser.Next();
                return type != nullptr;
            }
            if (parser.TokenKind() != TOK_IDENTIFIER) return false;
            TKsType* element = LookupType(parser.TokenText());
            if (!element) return false;
            parser.Next();
            type = OpenArrayTypeFor(element);
            return type != nullptr;
        }
        case TOK_IDENTIFIER:
            type = LookupType(parser.TokenText());
            if (!type) return false;
            parser.Next();
            return true;
        default:
            return false;
    }
}

TKsType* TKsCompilation::OpenArrayOfConstType() {
    try {
        return FindOrAddTypeFromText("!OPENARRAYOFCONST", "array of Pointer");
    } catch (const EKsCompilerException&) {
        return nullptr;
    }
}

TKsType* TKsCompilation::OpenArrayTypeFor(TKsType* elementType) {
    const TKsType* e = ResolveTypeLink(elementType);
    if (!e) return nullptr;
    const TKsBaseTypeInfo* info = BaseTypeInfo(e->BaseType);
    if (!info || info->OpenArrayName.empty()) return nullptr;
    const std::string name(info->OpenArrayName);
    const std::string text(info->OpenArrayText);
    try {
        return FindOrAddTypeFromText(name, text);
    } catch (const EKsCompilerException&) {
        return nullptr;
    }
}

}  // namespace korvex::ks

// ---------------------------------------------------------------------------
// Routine headers of host declarations

namespace korvex::ks {

// HeaderParameters = "(" Parameters { ";" Parameters } ")" , of a declaration text.
bool TKsCompilation::ReadHeaderParameters(TKsPascalParser& parser, bool hostStyle, TKsParametersDecl& decl) {
    parser.Next();   // past "("
    if (parser.TokenKind() == TOK_CLOSE_ROUND) {
        parser.Next();
        return true;
    }
    for (;;) {
        std::uint8_t mode = PARAM_VALUE;
        switch (parser.TokenKind()) {
            case TOK_CONST: parser.Next(); break;
            case TOK_OUT: mode = PARAM_OUT; parser.Next(); break;
            case TOK_VAR: mode = PARAM_VAR; parser.Next(); break;
            default: break;
        }
        std::vector<std::string> names;
        for (;;) {
            if (parser.TokenKind() != TOK_IDENTIFIER) return Fail(parser, ecIdentifierExpected);
            names.push_back(parser.RawToken());
            parser.Next();
            if (parser.TokenKind() != TOK_COMMA) break;
            parser.Next();
        }
        if (parser.TokenKind() != TOK_COLON) return Fail(parser, ecColonExpected);
        parser.Next();
        TKsType* type = nullptr;
        if (!(hostStyle ? ReadHostParameterType(parser, type) : ReadParameterTypeName(parser, type))) return false;
        for (const auto& n : names) decl.AddParam(n, mode, type);
        if (parser.TokenKind() == TOK_SEMICOLON) {
            parser.Next();
            continue;
        }
        if (parser.TokenKind() != TOK_CLOSE_ROUND) return Fail(parser, ecSemicolonExpected);
        parser.Next();
        return true;
    }
}

bool TKsCompilation::ParseRoutineHeader(const std::string& text, bool hostStyle, bool allowConstructor,
                                        TKsRoutineHeader& header) {
    header = TKsRoutineHeader{};
    TKsPascalParser parser;
    // A lexical error shows as the end of the text; it must not pass for a
    // header that simply ended.
    bool lexicalError = false;
    parser.ErrorHandler = [&lexicalError](TKsPascalParser&, std::uint8_t) { lexicalError = true; };
    parser.SetText(text);
    switch (parser.TokenKind()) {
        case TOK_PROCEDURE: header.Kind = TKsHeaderKind::Procedure; break;
        case TOK_FUNCTION: header.Kind = TKsHeaderKind::Function; break;
        case TOK_CONSTRUCTOR:
            if (!allowConstructor) return false;
            header.Kind = TKsHeaderKind::Constructor;
            break;
        default: return false;
    }
    parser.Next();
    if (parser.TokenKind() != TOK_IDENTIFIER) return false;
    header.DeclaredName = parser.RawToken();
    parser.Next();
    if (parser.TokenKind() == TOK_OPEN_ROUND && !ReadHeaderParameters(parser, hostStyle, header.Decl)) return false;
    if (header.Kind == TKsHeaderKind::Function) {
        if (parser.TokenKind() != TOK_COLON) return false;
        parser.Next();
        if (parser.TokenKind() != TOK_IDENTIFIER) return false;
        header.Decl.ResultType = LookupType(parser.TokenText());
        if (!header.Decl.ResultType) return false;
        parser.Next();
    }
    if (parser.TokenKind() == TOK_SEMICOLON) parser.Next();
    return parser.TokenKind() == TOK_EOF && !lexicalError;
}

}  // namespace korvex::ks
