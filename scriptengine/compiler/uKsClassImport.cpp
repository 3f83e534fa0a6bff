#include "scriptengine/compiler/uKsClassImport.h"

#include "scriptengine/compiler/uKsCompilation.h"

namespace korvex::ks {

namespace {

bool Matches(const TKsClassItem& item, std::string_view upper, std::uint32_t hash) {
    return item.NameHash == hash && item.Name == upper;
}

template <class Item>
Item* FindUpTheChain(const TKsCompileTimeClass* cls, std::string_view upperName) {
    const std::uint32_t h = NameHash(upperName);
    int depth = 0;
    for (const TKsCompileTimeClass* c = cls; c && depth < MAX_HIERARCHY_DEPTH; c = c->Parent, ++depth)
        for (std::size_t i = c->Items.size(); i-- > 0;)
            if (auto* item = dynamic_cast<Item*>(c->Items[i].get()); item && Matches(*item, upperName, h)) return item;
    return nullptr;
}

void NameItem(TKsClassItem& item, TKsCompileTimeClass* owner, std::string_view declaredName) {
    item.OwnerClass = owner;
    item.DeclaredName = std::string(declaredName);
    item.Name = UpperAscii(declaredName);
    item.NameHash = NameHash(item.Name);
}

std::string MemberPrefix(std::string_view className, std::string_view member) {
    std::string s = "class:";
    s.append(className);
    s += '|';
    s.append(member);
    return s;
}

// The cast routine of a class or an interface: (Org; TypeNo): target.
std::int32_t MakeCastProc(TKsCompilation& c, TKsType* selfType, TKsType* target) {
    TKsParametersDecl decl;
    decl.AddParam("Org", PARAM_VALUE, selfType);
    decl.AddParam("TypeNo", PARAM_VALUE, c.DeclareType("", BASE_U32));
    decl.ResultType = target;
    return c.NewImportProc(decl, "class:+");
}

std::int32_t MakeNilProc(TKsCompilation& c, TKsType* selfType) {
    TKsParametersDecl decl;
    decl.AddParam("VarNo", PARAM_VAR, selfType);
    return c.NewImportProc(decl, "class:-");
}

bool CastTargetAllowed(const TKsType* target) {
    const TKsType* t = ResolveTypeLink(target);
    return !target || (t && (t->BaseType == BASE_CLASS || t->BaseType == BASE_INTERFACE));
}

}  // namespace

std::string MethodImportData(std::string_view className, const TKsClassItem& item) {
    std::string s = MemberPrefix(className, item.Name);
    s += '|';
    s += '\0';   // the calling convention
    s += ParameterSignature(item.Signature);
    return s;
}

std::string PropertyImportData(std::string_view className, const TKsClassItemProperty& item, bool write) {
    std::string s = MemberPrefix(className, item.Name);
    s += write ? "@|" : "|";
    EmitU32(s, static_cast<std::uint32_t>(item.Signature.Params.size() + 1));
    return s;
}

// ---------------------------------------------------------------------------
// Declaration

bool TKsCompileTimeClass::DeclareMethod(const std::string& header) {
    if (!Compiler) return false;
    TKsCompilation::TKsRoutineHeader h;
    if (!Compiler->ParseRoutineHeader(header, true, true, h)) return false;
    std::unique_ptr<TKsClassItemMethod> item;
    if (h.Kind == TKsCompilation::TKsHeaderKind::Constructor) {
        h.Decl.ResultType = Compiler->LookupType(Name);
        if (!h.Decl.ResultType) return false;
        item = std::make_unique<TKsClassItemConstructor>();
    } else {
        item = std::make_unique<TKsClassItemMethod>();
    }
    NameItem(*item, this, h.DeclaredName);
    item->Signature = std::move(h.Decl);
    Items.push_back(std::move(item));
    return true;
}

bool TKsCompileTimeClass::DeclareProperty(std::string_view name, const std::string& typeText,
                                          std::uint8_t accessMode) {
    if (!Compiler) return false;
    auto item = std::make_unique<TKsClassItemProperty>();
    NameItem(*item, this, name);
    item->AccessMode = accessMode;
    std::string rest = typeText;
    bool first = true;
    while (!rest.empty()) {
        const std::string word = TakeFirstWord(rest);
        if (word.empty()) continue;   // a run of blanks
        TKsType* type = Compiler->LookupType(word);
        if (!type) return false;
        if (first)
            item->Signature.ResultType = type;
        else
            item->Signature.AddParam("param" + std::to_string(item->Signature.Params.size()), PARAM_VALUE, type);
        first = false;
    }
    if (first) return false;   // no property type at all
    Items.push_back(std::move(item));
    return true;
}

void TKsCompileTimeClass::MarkDefaultProperty(std::string_view name) {
    const std::string upper = UpperAscii(name);
    const std::uint32_t h = ks::NameHash(upper);
    for (std::size_t i = Items.size(); i-- > 0;) {
        if (!Matches(*Items[i], upper, h)) continue;
        const auto* p = dynamic_cast<const TKsClassItemProperty*>(Items[i].get());
        if (!p) throw EKsCompilerException("Not a property");
        if (p->Signature.Params.empty()) throw EKsCompilerException("Not an array property");
        DefaultProperty = static_cast<std::int32_t>(i);
        return;
    }
    throw EKsCompilerException("Unknown Property");
}

// ---------------------------------------------------------------------------
// Lookup

TKsClassItemConstructor* TKsCompileTimeClass::FindConstructor(std::string_view upperName) const {
    return FindUpTheChain<TKsClassItemConstructor>(this, upperName);
}

TKsClassItemMethod* TKsCompileTimeClass::FindMethod(std::string_view upperName) const {
    return FindUpTheChain<TKsClassItemMethod>(this, upperName);
}

TKsClassItemProperty* TKsCompileTimeClass::FindProperty(std::string_view upperName) const {
    if (!upperName.empty()) return FindUpTheChain<TKsClassItemProperty>(this, upperName);
    int depth = 0;
    for (const TKsCompileTimeClass* c = this; c && depth < MAX_HIERARCHY_DEPTH; c = c->Parent, ++depth)
        if (c->DefaultProperty >= 0 && static_cast<std::size_t>(c->DefaultProperty) < c->Items.size())
            return dynamic_cast<TKsClassItemProperty*>(c->Items[c->DefaultProperty].get());
    return nullptr;
}

bool TKsCompileTimeClass::IsAncestorOf(const TKsCompileTimeClass* other) const {
    int depth = 0;
    for (const TKsCompileTimeClass* c = other; c && depth < MAX_HIERARCHY_DEPTH; c = c->Parent, ++depth)
        if (c == this) return true;
    return false;
}

bool TKsCompileTimeClass::AcceptsType(const TKsType* source) const {
    const auto* s = dynamic_cast<const TKsClassType*>(ResolveTypeLink(source));
    return s && IsAncestorOf(s->Cls);
}

TKsParametersDecl TKsCompileTimeClass::ItemSignature(TKsClassItem& item) {
    if (Compiler) Compiler->MarkSignatureUsed(item.Signature);
    return item.Signature;
}

// ---------------------------------------------------------------------------
// Imports

std::int32_t TKsCompileTimeClass::MethodCallProc(TKsClassItemMethod& item) {
    if (item.ProcNo < 0 && Compiler) {
        const std::string_view owner = item.OwnerClass ? std::string_view(item.OwnerClass->Name) : std::string_view(Name);
        item.ProcNo = Compiler->NewImportProc(item.Signature, MethodImportData(owner, item));
    }
    return item.ProcNo;
}

std::int32_t TKsCompileTimeClass::PropertyReadProc(TKsClassItemProperty& item) {
    if (item.AccessMode == PROP_WRITE_ONLY) return -1;
    if (item.GetterProcNo < 0 && Compiler) {
        const std::string_view owner = item.OwnerClass ? std::string_view(item.OwnerClass->Name) : std::string_view(Name);
        item.GetterProcNo = Compiler->NewImportProc(item.Signature, PropertyImportData(owner, item, false));
    }
    return item.GetterProcNo;
}

std::int32_t TKsCompileTimeClass::PropertyWriteProc(TKsClassItemProperty& item) {
    if (item.AccessMode == PROP_READ_ONLY) return -1;
    if (item.SetterProcNo < 0 && Compiler) {
        const std::string_view owner = item.OwnerClass ? std::string_view(item.OwnerClass->Name) : std::string_view(Name);
        TKsParametersDecl decl;
        decl.Params = item.Signature.Params;
        decl.AddParam("Value", PARAM_VALUE, item.Signature.ResultType);
        item.SetterProcNo = Compiler->NewImportProc(decl, PropertyImportData(owner, item, true));
    }
    return item.SetterProcNo;
}

std::int32_t TKsCompileTimeClass::CastProc(TKsType* target) {
    if (!CastTargetAllowed(target)) return -1;
    if (CastProcNo < 0 && Compiler) CastProcNo = MakeCastProc(*Compiler, ClassType, ResolveTypeLink(target));
    return CastProcNo;
}

std::int32_t TKsCompileTimeClass::NilProc() {
    if (NilProcNo < 0 && Compiler) NilProcNo = MakeNilProc(*Compiler, ClassType);
    return NilProcNo;
}

std::int32_t TKsInterface::CastProc(TKsType* target) {
    if (!CastTargetAllowed(target)) return -1;
    if (CastProcNo < 0 && Owner) CastProcNo = MakeCastProc(*Owner, Type, ResolveTypeLink(target));
    return CastProcNo;
}

std::int32_t TKsInterface::NilProc() {
    if (NilProcNo < 0 && Owner) NilProcNo = MakeNilProc(*Owner, Type);
    return NilProcNo;
}

}  // namespace korvex::ks
