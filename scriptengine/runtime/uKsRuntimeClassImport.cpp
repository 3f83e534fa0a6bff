// The class registry of the "class:" imports and the handlers of class
// members, casts and interface calls.
#include "scriptengine/runtime/uKsRuntimeClassImport.h"

#include <cstring>

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Descriptors

TKsHostClass& TKsHostClass::AddFactory(std::string_view name, const TKsHostRoutine* routine) {
    FFactories.push_back({UpperAscii(name), routine});
    return *this;
}

TKsHostClass& TKsHostClass::AddPublished(TKsPublishedProperty property) {
    property.Name = UpperAscii(property.Name);
    FPublished.push_back(std::move(property));
    return *this;
}

const TKsHostRoutine* TKsHostClass::FindFactory(std::string_view upperName) const {
    for (auto it = FFactories.rbegin(); it != FFactories.rend(); ++it)
        if (it->Name == upperName) return it->Routine;
    return nullptr;
}

const TKsPublishedProperty* TKsHostClass::FindPublished(std::string_view upperName) const {
    for (const TKsHostClass* c = this; c; c = c->Parent)
        for (auto it = c->FPublished.rbegin(); it != c->FPublished.rend(); ++it)
            if (it->Name == upperName) return &*it;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry

TKsRuntimeClass::TKsRuntimeClass(const TKsHostClass& hostClass, std::string_view name)
    : FName(UpperAscii(name.empty() ? std::string_view(hostClass.Name) : name)),
      FNameHash(ks::NameHash(FName)),
      FHostClass(&hostClass) {}

void TKsRuntimeClass::Add(std::uint8_t kind, const TKsHostRoutine* code1, const TKsHostRoutine* code2,
                          std::string_view name) {
    std::string upper = UpperAscii(name);
    const std::uint32_t hash = ks::NameHash(upper);
    FItems.push_back({std::move(upper), hash, kind, code1, code2});
}

void TKsRuntimeClass::BindMethod(const TKsHostRoutine* code, std::string_view name) {
    Add(KS_ITEM_METHOD, code, nullptr, name);
}
void TKsRuntimeClass::BindVirtualMethod(const TKsHostRoutine* code, std::string_view name) {
    Add(KS_ITEM_VIRTUAL, code, nullptr, name);
}
void TKsRuntimeClass::BindPropertyAccessors(const TKsHostRoutine* read, const TKsHostRoutine* write,
                                            std::string_view name) {
    Add(KS_ITEM_PROPERTY, read, write, name);
}
void TKsRuntimeClass::BindConstructor(const TKsHostRoutine* code, std::string_view name) {
    Add(KS_ITEM_CONSTRUCTOR, code, nullptr, name);
}

const TKsRuntimeClassItem* TKsRuntimeClass::FindItem(std::string_view upperName) const {
    const std::uint32_t hash = ks::NameHash(upperName);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if (it->NameHash == hash && it->Name == upperName) return &*it;
    return nullptr;
}

TKsRuntimeClass& TKsRuntimeClassImporter::EnsureClass(const TKsHostClass& hostClass, std::string_view name) {
    const std::string upper = UpperAscii(name.empty() ? std::string_view(hostClass.Name) : name);
    if (TKsRuntimeClass* found = FindClass(upper)) return *found;
    FClasses.push_back(std::make_unique<TKsRuntimeClass>(hostClass, upper));
    return *FClasses.back();
}

TKsRuntimeClass* TKsRuntimeClassImporter::FindClass(std::string_view name) const {
    const std::string upper = UpperAscii(name);
    const std::uint32_t hash = NameHash(upper);
    for (const auto& c : FClasses)
        if (c->NameHash() == hash && c->Name() == upper) return c.get();
    return nullptr;
}

TKsRuntimeClass* TKsRuntimeClassImporter::FindClass(const TKsTypeRec& classType) const {
    if (!classType.ExportName.empty()) return FindClass(classType.ExportName);
    const TKsTypeRec_Class* c = AsClass(&classType);
    return c ? FindClass(c->ClassName) : nullptr;
}

bool TKsRuntimeClassImporter::ClassIsA(TObject* object, const TKsTypeRec& classType) {
    const TKsRuntimeClass* rc = FindClass(classType);
    return object && rc && rc->HostClass().IsInstance(object);
}

bool TKsRuntimeClassImporter::GetObjectInterface(TObject* object, const TKsGuid& iid, IKsUnknown*& intf) {
    intf = nullptr;
    if (!object) return false;
    // The most derived class first: the newest records are the derived ones
    // only by convention, so ask every class the object is an instance of.
    for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it) {
        const TKsHostClass& host = (*it)->HostClass();
        for (const TKsHostClass* c = &host; c; c = c->Parent)
            if (c->GetInterface && c->IsInstance(object) && c->GetInterface(*object, iid, intf) && intf) return true;
    }
    return false;
}

void BindClassLibrary(TKsExec& exec, TKsRuntimeClassImporter& importer) {
    exec.RegisterClassImportHandler(DecodeClassImport, &importer);
}

void RaiseCustomError(TKsExec& exec, TKsException kind, const std::string& text) { exec.ReportRunError(kind, text); }

// ---------------------------------------------------------------------------
// Decoders

namespace {

std::uint32_t Le32(std::string_view bytes) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

// A property accessor's declaration: a 32-bit count of index values plus 1.
bool PropertyCount(std::string_view decl, std::uint32_t& indexCount) {
    if (decl.size() < 4) return false;
    const std::uint32_t count = Le32(decl);
    if (count == 0 || count > 33) return false;
    indexCount = count - 1;
    return true;
}

bool FitsReadAccessor(const TKsHostRoutine* r, std::uint32_t k) {
    return r && r->IsMethod && r->HasResult && r->Arity == k && r->VarMask == 0;
}
bool FitsWriteAccessor(const TKsHostRoutine* r, std::uint32_t k) {
    return r && r->IsMethod && !r->HasResult && r->Arity == k + 1 && r->VarMask == 0;
}

// A member declaration: the convention character, then the declaration string.
bool FitsMember(const TKsHostRoutine* r, std::string_view decl) {
    return r && decl.size() >= 2 && MatchesDeclaration(*r, decl.substr(1));
}

void* Word(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

// A member whose wrapper reads its arguments in place gets the wrapper's own
// handler: nothing of the declaration is looked at again per call.
TKsProcHandler InPlaceMember(const TKsHostRoutine* r) {
    return r && r->Magic == KS_HOST_ROUTINE_MAGIC && r->IsMethod && r->InvokeStack ? r->MemberCall : nullptr;
}

// Such a member's handler with its shortcut, where the routine has one.
void SetInPlaceMember(TKsExternalProcRec& proc, const TKsHostRoutine* r) {
    TKsProcHandler h = InPlaceMember(r);
    if (!h) return;
    proc.ProcPtr = h;
    if (r->QuickMemberCall) {
        proc.QuickCall = r->QuickMemberCall;
        proc.QuickEntries = static_cast<std::uint8_t>(r->Arity + 1);
        proc.InPlaceKind = TKsExternalProcRec::IN_PLACE_MEMBER;
        proc.InPlace = r;
    }
}

}  // namespace

bool DecodeClassImport(TKsExec&, TKsExternalProcRec& proc, void* tag) {
    auto* importer = static_cast<TKsRuntimeClassImporter*>(tag);
    const std::size_t colon = proc.Decl.find(':');
    if (!importer || colon == std::string::npos) return false;
    const std::string text = proc.Decl.substr(colon + 1);
    if (text == "-") {
        proc.ProcPtr = ClearClassValue;
        return true;
    }
    if (text == "+") {
        proc.ProcPtr = CastClassValue;
        proc.Ext1 = importer;
        return true;
    }
    const std::size_t bar1 = text.find('|');
    const std::size_t bar2 = bar1 == std::string::npos ? bar1 : text.find('|', bar1 + 1);
    if (bar2 == std::string::npos) return false;
    const TKsRuntimeClass* rc = importer->FindClass(std::string_view(text).substr(0, bar1));
    if (!rc) return false;
    std::string member = UpperAscii(std::string_view(text).substr(bar1 + 1, bar2 - bar1 - 1));
    const bool writeSide = !member.empty() && member.back() == '@';
    if (writeSide) member.pop_back();
    const std::string decl = text.substr(bar2 + 1);
    const TKsRuntimeClassItem* item = rc->FindItem(member);
    if (!item) {
        // A property without bound accessors: the class's published one.
        std::uint32_t indexCount;
        const TKsPublishedProperty* published = rc->HostClass().FindPublished(member);
        if (!published || !PropertyCount(decl, indexCount) || indexCount != 0) return false;
        if (writeSide && !published->SetOrdinal && !published->SetFloat && !published->SetString &&
            !published->SetMethod)
            return false;
        proc.ProcPtr = AccessPublishedProperty;
        proc.Ext1 = const_cast<TKsPublishedProperty*>(published);
        proc.Ext2 = Word(writeSide ? 0 : 1);
    } else {
        switch (item->Kind) {
            case KS_ITEM_METHOD:
            case KS_ITEM_VIRTUAL:
                if (!FitsMember(item->Code1, decl) || !item->Code1->IsMethod) return false;
                proc.ProcPtr = CallClassMethod;
                if (IsKnownConvention(static_cast<std::uint8_t>(decl[0])))
                    SetInPlaceMember(proc, item->Code1);
                proc.Ext1 = const_cast<TKsHostRoutine*>(item->Code1);
                proc.Ext2 = Word(item->Kind);
                break;
            case KS_ITEM_PROPERTY: {
                std::uint32_t k;
                if (!PropertyCount(decl, k)) return false;
                if (writeSide ? !FitsWriteAccessor(item->Code2, k) : !FitsReadAccessor(item->Code1, k)) return false;
                proc.ProcPtr = CallPropertyAccessor;
                SetInPlaceMember(proc, writeSide ? item->Code2 : item->Code1);
                proc.Ext1 = writeSide ? nullptr : const_cast<TKsHostRoutine*>(item->Code1);
                proc.Ext2 = writeSide ? const_cast<TKsHostRoutine*>(item->Code2) : nullptr;
                break;
            }
            case KS_ITEM_CONSTRUCTOR:
                if (!FitsMember(item->Code1, decl) || !item->Code1->HasResult) return false;
                proc.ProcPtr = CallClassConstructor;
                proc.Ext1 = const_cast<TKsHostRoutine*>(item->Code1);
                proc.Ext2 = importer;
                break;
            default: return false;
        }
    }
    proc.MemberName = std::move(member);
    proc.ClassName = text.substr(0, bar1);
    proc.Decl = decl;
    return true;
}

bool DecodeIntfImport(TKsExec&, TKsExternalProcRec& proc, void*) {
    const std::size_t colon = proc.Decl.find(':');
    if (colon == std::string::npos) return false;
    const std::string_view text = std::string_view(proc.Decl).substr(colon + 1);
    if (text.size() < 7 || text[0] != '.') return false;
    proc.Ext1 = Word(Le32(text.substr(1, 4)));
    proc.ProcPtr = CallInterfaceMethod;
    proc.Decl = std::string(text.substr(5));
    return true;
}

// ---------------------------------------------------------------------------
// Handlers

bool detail::KsMemberCallFailed(TKsExec& exec) {
    try {
        throw;
    } catch (const EKsException&) {
        throw;   // an error of a nested script call: the executor records it where it happened
    } catch (const EKsRunError&) {
        throw;   // the engine's own kind (Out Of Memory ...)
    } catch (const EOutOfMemory&) {
        throw;   // Out Of Memory too, with what the container says ran out
    } catch (const std::bad_alloc&) {
        throw;   // the system's memory ran out: Out Of Memory
    } catch (const Exception& e) {
        exec.ReportRunError(erCustomError, e.Message, std::current_exception());
    } catch (...) {
        exec.ReportRunError(erCustomError, ErrorKindText(erCouldNotCallProc, {}));
    }
    return false;
}

namespace {

// The exception rule of class members (see the header).
template <class F>
bool GuardMember(TKsExec& exec, F&& call) {
    try {
        return call();
    } catch (...) {
        return detail::KsMemberCallFailed(exec);
    }
}

// The object of a class member call: a class value that is not nil (a freed
// object counts as nil).
TObject* ObjectOf(const TNativeParam& p) {
    if (!p.Type || p.Type->BaseType != BASE_CLASS) return nullptr;
    return ClassValueObject(p.Value);
}

// The object of a property access: a class value (else false); a nil one
// also records the could-not-call error.
bool PropertyObject(TKsExec& exec, const TNativeParam& entry, TObject*& object) {
    if (entry.Type->BaseType != BASE_CLASS) return false;
    object = ClassValueObject(entry.Value);
    if (!object) exec.ReportRunError(erCouldNotCallProc);
    return object != nullptr;
}

void StoreInterface(void* slot, IKsUnknown* counted) {
    IntfSlotClear(slot);
    std::memcpy(slot, &counted, sizeof counted);
}

}  // namespace

bool ClearClassValue(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    TKsCallArgs args;
    if (!args.TakeTop(stack, 1)) return false;
    TNativeParam& v = args.At(0);
    if (v.Type->BaseType == BASE_CLASS) {
        KsStore<TKsClassValue>(v.Value, 0);
        return true;
    }
    if (v.Type->BaseType == BASE_INTERFACE) {
        IntfSlotClear(v.Value);
        return true;
    }
    return false;
}

bool CastClassValue(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    auto* importer = static_cast<TKsRuntimeClassImporter*>(proc.Ext1);
    TKsCallArgs args;
    if (!importer || !args.TakeTop(stack, 3)) return false;
    TNativeParam& result = args.At(0);
    TNativeParam& value = args.At(1);
    TNativeParam& typeNo = args.At(2);
    if (typeNo.Type->BaseType != BASE_U32) return false;
    const TKsTypeRec* target = exec.TypeRecordAt(KsLoad<std::uint32_t>(typeNo.Value));
    if (!target || target != result.Type) return false;
    const TKsBaseType from = value.Type->BaseType;
    if (target->BaseType == BASE_INTERFACE && (from == BASE_INTERFACE || from == BASE_CLASS)) {
        const TKsGuid& iid = AsInterface(target)->Guid;
        IKsUnknown* intf = nullptr;
        bool ok = false;
        if (from == BASE_INTERFACE) {
            IKsUnknown* source = IntfSlotGet(value.Value);
            ok = source && source->QueryInterface(iid, intf) && intf;
        } else if (TObject* object = ClassValueObject(value.Value)) {
            ok = importer->GetObjectInterface(object, iid, intf);
        }
        if (!ok) {
            RaiseCustomError(exec, erCustomError, "Cannot cast interface");
            return false;
        }
        StoreInterface(result.Value, intf);
        return true;
    }
    if (target->BaseType == BASE_CLASS && from == BASE_CLASS) {
        const TKsRuntimeClass* rc = importer->FindClass(*target);
        if (!rc) return false;
        TObject* object = ClassValueObject(value.Value);
        return GuardMember(exec, [&] {
            if (object && !rc->HostClass().IsInstance(object)) throw EInvalidCast("Invalid class typecast");
            SetClassValue(result.Value, object);
            return true;
        });
    }
    return false;
}

bool CallClassMethod(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    if (proc.Decl.size() < 2) return false;
    // The decoder checked the declaration against the routine: the
    // arguments are read where they lie.
    const auto* routine = static_cast<const TKsHostRoutine*>(proc.Ext1);
    if (routine && routine->Magic == KS_HOST_ROUTINE_MAGIC && routine->InvokeStack && routine->IsMethod &&
        IsKnownConvention(static_cast<std::uint8_t>(proc.Decl[0])))
        return GuardMember(exec,
                           [&] { return routine->InvokeStack(exec, nullptr, stack, true) == TKsStackCall::Done; });
    TKsCallArgs args;
    if (!args.Take(stack, std::string_view(proc.Decl).substr(1), 1)) return false;
    TObject* object = ObjectOf(args.Extra(0));
    if (!object) return false;
    const auto cc = static_cast<std::uint8_t>(proc.Decl[0]);
    return GuardMember(exec, [&] {
        return InvokeNative(exec, static_cast<const TKsHostRoutine*>(proc.Ext1), object, args.Result(),
                            args.Params(), cc);
    });
}

bool CallClassConstructor(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    auto* importer = static_cast<TKsRuntimeClassImporter*>(proc.Ext2);
    if (!importer || proc.Decl.size() < 2) return false;
    TKsCallArgs args;
    if (!args.Take(stack, std::string_view(proc.Decl).substr(1), 1) || !args.Result()) return false;
    const TNativeParam& classNo = args.Extra(0);
    if (classNo.Type->BaseType != BASE_U32) return false;
    const TKsTypeRec* classType = exec.TypeRecordAt(KsLoad<std::uint32_t>(classNo.Value));
    if (!classType || classType->BaseType != BASE_CLASS) return false;
    const TKsRuntimeClass* rc = importer->FindClass(*classType);
    if (!rc) return false;
    // The class named at the call site is made, also when the constructor
    // was declared on an ancestor: its own binding of that name, else its
    // factory. A class with neither cannot be made that way.
    const TKsRuntimeClassItem* own = rc->FindItem(proc.MemberName);
    const TKsHostRoutine* routine = own && own->Kind == KS_ITEM_CONSTRUCTOR
                                        ? own->Code1
                                        : rc->HostClass().FindFactory(proc.MemberName);
    if (!routine || !FitsMember(routine, proc.Decl)) return false;
    const auto cc = static_cast<std::uint8_t>(proc.Decl[0]);
    return GuardMember(exec, [&] { return InvokeNative(exec, routine, nullptr, args.Result(), args.Params(), cc); });
}

bool CallPropertyAccessor(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    std::uint32_t k;
    if (!PropertyCount(proc.Decl, k)) return false;
    const auto* read = static_cast<const TKsHostRoutine*>(proc.Ext1);
    const auto* write = static_cast<const TKsHostRoutine*>(proc.Ext2);
    // An accessor as the decoder checked it reads its k + 2 entries in place
    // (the variable or not, the object, the index values, the new value or
    // not); a nil object is the error the general path reports.
    if (const TKsHostRoutine* r = read ? read : write;
        r && r->Magic == KS_HOST_ROUTINE_MAGIC && r->InvokeStack &&
        (read ? FitsReadAccessor(r, k) : FitsWriteAccessor(r, k))) {
        TKsStackCall outcome = TKsStackCall::Refused;
        const bool done = GuardMember(exec, [&] {
            outcome = r->InvokeStack(exec, nullptr, stack, true);
            return outcome == TKsStackCall::Done;
        });
        if (outcome == TKsStackCall::NilObject) exec.ReportRunError(erCouldNotCallProc);
        return done;
    }
    TKsCallArgs args;
    if (!args.TakeTop(stack, k + 2)) return false;
    // Reading: the variable, the object, the index values. Writing: the
    // object, the index values, the new value; the write accessor takes the
    // index values and then the value, which is that order.
    TObject* object;
    if (!PropertyObject(exec, args.At(read ? 1 : 0), object)) return false;
    return GuardMember(exec, [&] {
        if (read) {
            args.At(0).ByRef = true;
            return InvokeNative(exec, read, object, &args.At(0), args.Range(2, k), KS_CC_REGISTER);
        }
        return InvokeNative(exec, write, object, nullptr, args.Range(1, k + 1), KS_CC_REGISTER);
    });
}

namespace {

// The property's value into a script variable of a type that takes it.
bool ReadPublished(TKsExec& exec, const TKsPublishedProperty& p, TObject& object, const TNativeParam& var) {
    const TKsBaseType b = var.Type->BaseType;
    switch (p.Kind) {
        case TKsPublishedKind::Ordinal: {
            const std::int64_t v = p.GetOrdinal(object);
            switch (b) {
                case BASE_U8:
                case BASE_S8: KsStore<std::uint8_t>(var.Value, static_cast<std::uint8_t>(v)); return true;
                case BASE_U16:
                case BASE_S16: KsStore<std::uint16_t>(var.Value, static_cast<std::uint16_t>(v)); return true;
                case BASE_U32:
                case BASE_S32:
                case BASE_CLASS: KsStore<std::uint32_t>(var.Value, static_cast<std::uint32_t>(v)); return true;
                case BASE_S64: KsStore<std::int64_t>(var.Value, v); return true;
                case BASE_SET: {
                    const std::uint32_t n = std::min<std::uint32_t>(AsSet(var.Type)->ByteSize, 8);
                    std::memset(var.Value, 0, AsSet(var.Type)->ByteSize);
                    std::memcpy(var.Value, &v, n);
                    return true;
                }
                default: return false;
            }
        }
        case TKsPublishedKind::Float: {
            bool ok = b == BASE_SINGLE || b == BASE_DOUBLE || b == BASE_EXTENDED;
            if (ok) WriteExtended(var.Value, var.Type, ok, p.GetFloat(object));
            return ok;
        }
        case TKsPublishedKind::String: {
            bool ok = b == BASE_STRING || b == BASE_WIDE_STRING;
            if (ok) WriteText(var.Value, var.Type, ok, TKsAnsiString(p.GetString(object)));
            return ok;
        }
        case TKsPublishedKind::Method: {
            const TKsMethod m = p.GetMethod(object);
            if (b == BASE_U32) {
                KsStore<std::uint32_t>(var.Value, ScriptProcOfMethod(exec, m));
                return true;
            }
            if (b == BASE_PROC_PTR) {
                KsStore(var.Value, MethodToProcPtr(exec, m));
                return true;
            }
            return false;
        }
    }
    return false;
}

bool WritePublished(TKsExec& exec, const TKsPublishedProperty& p, TObject& object, const TNativeParam& value) {
    const TKsBaseType b = value.Type->BaseType;
    const void* v = value.Value;
    switch (p.Kind) {
        case TKsPublishedKind::Ordinal: {
            if (!p.SetOrdinal) return false;
            std::int64_t n;
            switch (b) {
                case BASE_U8:
                case BASE_CHAR: n = KsLoad<std::uint8_t>(v); break;
                case BASE_S8: n = KsLoad<std::int8_t>(v); break;
                case BASE_U16:
                case BASE_WIDE_CHAR: n = KsLoad<std::uint16_t>(v); break;
                case BASE_S16: n = KsLoad<std::int16_t>(v); break;
                case BASE_U32:
                case BASE_CLASS: n = KsLoad<std::uint32_t>(v); break;
                case BASE_S32: n = KsLoad<std::int32_t>(v); break;
                case BASE_S64: n = KsLoad<std::int64_t>(v); break;
                case BASE_SET: {
                    n = 0;
                    std::memcpy(&n, v, std::min<std::uint32_t>(AsSet(value.Type)->ByteSize, 8));
                    break;
                }
                default: return false;
            }
            p.SetOrdinal(object, n);
            return true;
        }
        case TKsPublishedKind::Float:
            if (!p.SetFloat || (b != BASE_SINGLE && b != BASE_DOUBLE && b != BASE_EXTENDED)) return false;
            p.SetFloat(object, ReadExtended(v, value.Type));
            return true;
        case TKsPublishedKind::String:
            if (!p.SetString || (b != BASE_STRING && b != BASE_WIDE_STRING && b != BASE_PCHAR)) return false;
            p.SetString(object, ReadAnsiText(v, value.Type).Str());
            return true;
        case TKsPublishedKind::Method:
            if (!p.SetMethod) return false;
            if (b == BASE_U32) {
                p.SetMethod(object, ScriptProcAsMethod(exec, KsLoad<std::uint32_t>(v)));
                return true;
            }
            if (b == BASE_PROC_PTR) {
                p.SetMethod(object, ProcPtrToMethod(exec, KsLoad<TKsProcPtrValue>(v)));
                return true;
            }
            return false;
    }
    return false;
}

}  // namespace

bool AccessPublishedProperty(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    const auto* property = static_cast<const TKsPublishedProperty*>(proc.Ext1);
    const bool reading = proc.Ext2 != nullptr;
    TKsCallArgs args;
    if (!property || !args.TakeTop(stack, 2)) return false;
    TObject* object;
    if (!PropertyObject(exec, args.At(reading ? 1 : 0), object)) return false;
    return GuardMember(exec, [&] {
        return reading ? ReadPublished(exec, *property, *object, args.At(0))
                       : WritePublished(exec, *property, *object, args.At(1));
    });
}

bool CallInterfaceMethod(TKsExec&, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    // The interface (below the result, or on top) must be there and not nil;
    // even then there is no method table to call through.
    if (proc.Decl.size() < 2) return false;
    TKsCallArgs args;
    if (!args.Take(stack, std::string_view(proc.Decl).substr(1), 1)) return false;
    const TNativeParam& intf = args.Extra(0);
    if (intf.Type->BaseType != BASE_INTERFACE || !IntfSlotGet(intf.Value)) return false;
    return false;
}

}  // namespace korvex::ks
