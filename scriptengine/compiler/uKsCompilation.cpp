#include "scriptengine/compiler/uKsCompilation.h"

#include <typeinfo>

namespace korvex::ks {

namespace {
bool Matches(const std::string& name, std::uint32_t hash, std::string_view upper, std::uint32_t upperHash) {
    return hash == upperHash && name == upper;
}
}  // namespace

// ---------------------------------------------------------------------------
// Type registry

TKsType* TKsCompilation::LookupType(std::string_view name) const {
    if (name.empty()) return nullptr;
    const std::string upper = UpperAscii(name);
    const std::uint32_t h = NameHash(upper);
    for (std::size_t i = Types.size(); i-- > 0;)
        if (Matches(Types[i]->Name, Types[i]->NameHash, upper, h)) return ResolveTypeLink(Types[i].get());
    return nullptr;
}

TKsType* TKsCompilation::DeclareType(std::string_view name, TKsBaseType base) {
    CheckRegistration();
    std::unique_ptr<TKsType> t;
    switch (base) {
        case BASE_RECORD: t = std::make_unique<TKsRecordType>(); break;
        case BASE_DYN_ARRAY: t = std::make_unique<TKsArrayType>(); break;
        case BASE_VARIANT:
        case BASE_NOTIFY_VARIANT: t = std::make_unique<TKsVariantType>(base); break;
        case BASE_PROC_PTR: t = std::make_unique<TKsProceduralType>(); break;
        case BASE_STATIC_ARRAY: t = std::make_unique<TKsStaticArrayType>(); break;
        case BASE_CLASS: t = std::make_unique<TKsClassType>(); break;
        case BASE_INTERFACE: t = std::make_unique<TKsInterfaceType>(); break;
        case BASE_ENUM: t = std::make_unique<TKsEnumType>(); break;
        case BASE_TYPE_LINK: t = std::make_unique<TKsTypeLink>(); break;
        default: t = std::make_unique<TKsType>(base); break;
    }
    t->SetName(name);
    TKsType* raw = t.get();
    Types.push_back(std::move(t));
    return raw;
}

TKsType* TKsCompilation::DeclareTypeAlias(std::string_view name, TKsType* target) {
    CheckRegistration();
    TKsType* real = ResolveTypeLink(target);
    if (!real) throw EKsCompilerException("Invalid Type");
    auto* link = NewType<TKsTypeLink>();
    link->SetName(name);
    link->LinkType = real;
    link->Depth = real->Depth;
    return link;
}

TKsType* TKsCompilation::DeclareTypeAlias(std::string_view name, std::string_view targetName) {
    CheckRegistration();
    return DeclareTypeAlias(name, LookupType(targetName));
}

TKsType* TKsCompilation::DeclareTypeFromText(std::string_view name, const std::string& text) {
    CheckRegistration();
    const std::size_t typesBefore = Types.size();
    const std::size_t constantsBefore = Constants.size();
    TKsPascalParser parser;
    parser.SetText(text);
    TKsType* t = ReadTypeDefinition(name, parser);
    if (t) return t;
    // Nothing of a failed definition stays visible; a type that was already
    // marked used keeps its place, since its OutputTypeNo is taken.
    Constants.resize(constantsBefore);
    std::vector<std::unique_ptr<TKsType>> kept;
    for (std::size_t i = typesBefore; i < Types.size(); ++i)
        if (Types[i]->Used) kept.push_back(std::move(Types[i]));
    Types.resize(typesBefore);
    for (auto& k : kept) Types.push_back(std::move(k));
    throw EKsCompilerException("Unable to register type " + std::string(name));
}

TKsType* TKsCompilation::FindOrAddTypeFromText(std::string_view name, const std::string& text) {
    if (TKsType* t = LookupType(name)) return t;
    TKsType* t = DeclareTypeFromText(name, text);
    t->NameInOutput = true;
    return t;
}

TKsType* TKsCompilation::FindTypeByBase(TKsBaseType base) {
    for (auto& t : Types) {
        TKsType& candidate = *t;
        if (candidate.BaseType == base && typeid(candidate) == typeid(TKsType)) return MarkTypeUsed(&candidate);
    }
    Types.push_back(std::make_unique<TKsType>(base));
    return MarkTypeUsed(Types.back().get());
}

TKsType* TKsCompilation::MarkTypeUsed(TKsType* type) {
    TKsType* t = ResolveTypeLink(type);
    if (!t || t->Used) return t;
    // Depth-bounded: the grammar refuses types deeper than MAX_TYPE_NESTING.
    if (auto* r = dynamic_cast<TKsRecordType*>(t)) {
        for (auto& f : r->Fields) f.FieldType = MarkTypeUsed(f.FieldType);
    } else if (auto* a = dynamic_cast<TKsArrayType*>(t)) {
        a->ElementType = MarkTypeUsed(a->ElementType);
    } else if (auto* s = dynamic_cast<TKsSetType*>(t)) {
        s->MemberType = MarkTypeUsed(s->MemberType);
    } else if (auto* p = dynamic_cast<TKsProceduralType*>(t)) {
        MarkSignatureUsed(p->ProcDecl);
    }
    t->Used = true;
    t->OutputTypeNo = TypeCounter++;
    return t;
}

void TKsCompilation::MarkSignatureUsed(TKsParametersDecl& decl) {
    if (decl.ResultType) decl.ResultType = MarkTypeUsed(decl.ResultType);
    for (auto& p : decl.Params)
        if (p.ParamType) p.ParamType = MarkTypeUsed(p.ParamType);
}

bool TKsCompilation::IsBooleanType(const TKsType* type) const {
    const TKsType* t = ResolveTypeLink(type);
    return t && (t == BooleanType || t->Name == "LONGBOOL");
}

bool TKsCompilation::TypeNameTaken(std::string_view upperName) const {
    const std::uint32_t h = NameHash(upperName);
    for (const auto& t : Types)
        if (Matches(t->Name, t->NameHash, upperName, h)) return true;
    return false;
}

void TKsCompilation::DeclareStandardTypes() {
    DeclareType("Byte", BASE_U8);
    BooleanType = DeclareTypeFromText("Boolean", "(False, True)");
    BooleanType->NameInOutput = true;
    static_cast<TKsEnumType*>(DeclareType("LongBool", BASE_ENUM))->MaxOrdinal = 0x7FFFFFFF;
    DeclareType("Char", BASE_CHAR);
    DeclareType("WideChar", BASE_WIDE_CHAR);
    DeclareType("WideString", BASE_WIDE_STRING);
    DeclareType("ShortInt", BASE_S8);
    DeclareType("Word", BASE_U16);
    DeclareType("SmallInt", BASE_S16);
    DeclareType("LongInt", BASE_S32);
    MarkTypeUsed(DeclareType("Pointer", BASE_POINTER));
    DeclareType("LongWord", BASE_U32);
    DeclareTypeAlias("Integer", "LONGINT");
    DeclareTypeAlias("Cardinal", "LONGWORD");
    DeclareType("string", BASE_STRING);
    DeclareType("Int64", BASE_S64);
    DeclareType("Single", BASE_SINGLE);
    DeclareType("Double", BASE_DOUBLE);
    DeclareType("Extended", BASE_EXTENDED);
    DeclareType("Currency", BASE_CURRENCY);
    DeclareType("PChar", BASE_PCHAR);
    DeclareType("Variant", BASE_VARIANT);
    DeclareType("!NotificationVariant", BASE_NOTIFY_VARIANT);
    for (std::size_t i = Types.size(); i-- > 0;) MarkTypeUsed(Types[i].get());
    auto* variantArray = static_cast<TKsArrayType*>(DeclareType("TVariantArray", BASE_DYN_ARRAY));
    variantArray->ElementType = LookupType("VARIANT");
    variantArray->Depth = 2;
}

// ---------------------------------------------------------------------------
// Constants

TKsConstant* TKsCompilation::AddConstant(std::string_view declaredName, TKsType* type) {
    auto c = std::make_unique<TKsConstant>();
    c->DeclaredName = std::string(declaredName);
    c->Name = UpperAscii(declaredName);
    c->NameHash = NameHash(c->Name);
    c->Value = NewValue(type);
    Constants.push_back(std::move(c));
    return Constants.back().get();
}

TKsConstant* TKsCompilation::FindConstant(std::string_view upperName) const {
    const std::uint32_t h = NameHash(upperName);
    for (std::size_t i = Constants.size(); i-- > 0;)
        if (Matches(Constants[i]->Name, Constants[i]->NameHash, upperName, h)) return Constants[i].get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Classes and interfaces

TKsCompileTimeClass* TKsCompilation::DeclareClass(TKsCompileTimeClass* parent, std::string_view name) {
    CheckRegistration();
    if (TKsCompileTimeClass* existing = LookupClass(name)) {
        if (parent) {
            if (existing->IsAncestorOf(parent)) throw EKsCompilerException("Invalid Class");
            existing->Parent = parent;
        }
        return existing;
    }
    auto* type = NewType<TKsClassType>();
    type->SetName(name);
    type->NameInOutput = true;
    auto cls = std::make_unique<TKsCompileTimeClass>();
    cls->Parent = parent;
    cls->Name = type->Name;
    cls->NameHash = type->NameHash;
    cls->ClassType = type;
    cls->Compiler = this;
    type->Cls = cls.get();
    Classes.push_back(std::move(cls));
    return Classes.back().get();
}

TKsCompileTimeClass* TKsCompilation::LookupClass(std::string_view name) const {
    const std::string upper = UpperAscii(name);
    const std::uint32_t h = NameHash(upper);
    for (const auto& c : Classes)
        if (Matches(c->Name, c->NameHash, upper, h)) return c.get();
    return nullptr;
}

TKsInterface* TKsCompilation::DeclareInterface(TKsInterface* parent, const TKsGuid& guid, std::string_view name) {
    CheckRegistration();
    if (TKsInterface* existing = LookupInterface(name)) {
        if (parent && existing->IsAncestorOf(parent)) throw EKsCompilerException("Invalid Interface");
        existing->Guid = guid;
        existing->Parent = parent;
        return existing;
    }
    auto* type = NewType<TKsInterfaceType>();
    type->SetName(name);
    auto intf = std::make_unique<TKsInterface>();
    intf->Owner = this;
    intf->Type = type;
    intf->Parent = parent;
    intf->Guid = guid;
    intf->Name = type->Name;
    intf->NameHash = type->NameHash;
    type->Intf = intf.get();
    Interfaces.push_back(std::move(intf));
    return Interfaces.back().get();
}

TKsInterface* TKsCompilation::LookupInterface(std::string_view name) const {
    CheckRegistration();
    const std::string upper = UpperAscii(name);
    const std::uint32_t h = NameHash(upper);
    for (const auto& i : Interfaces)
        if (Matches(i->Name, i->NameHash, upper, h)) return i.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// What the compiler overrides

void TKsCompilation::ReportError(TKsCompilerErrorKind kind, const std::string& param) {
    if (FirstError) return;
    FirstError = TKsReportedError{kind, param, Parser ? Parser->Row() : 0, Parser ? Parser->Column() : 0,
                                  Parser ? Parser->Position() : 0};
}

std::int32_t TKsCompilation::LookupProc(std::string_view) { return -1; }

std::int32_t TKsCompilation::NewImportProc(const TKsParametersDecl&, std::string) { return -1; }

void TKsCompilation::ClearDeclarations() {
    // Classes and interfaces point at their types and the types at them; none
    // of their destructors follows a pointer, so the order is free.
    Classes.clear();
    Interfaces.clear();
    Constants.clear();
    Types.clear();
    BooleanType = nullptr;
    TypeCounter = 0;
    FirstError.reset();
    FTypeNesting = 0;
    FConstNesting = 0;
}

TKsType* TKsCompilation::Fail(TKsPascalParser& parser, TKsCompilerErrorKind kind, const std::string& param) {
    if (&parser == Parser) ReportError(kind, param);
    return nullptr;
}

}  // namespace korvex::ks
