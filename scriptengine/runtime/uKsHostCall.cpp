// Calls into host routines, the conversion of open arrays, and script
// procedures as method values.
#include "scriptengine/runtime/uKsHostCall.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Arguments

TKsCallArgs::~TKsCallArgs() {
    if (FEntries != reinterpret_cast<TNativeParam*>(FInline)) delete[] FEntries;
}

bool TKsCallArgs::TakeTop(TKsStack& stack, std::uint32_t count) {
    const std::uint32_t n = stack.Count();
    if (count > n) return false;
    TNativeParam* const inlineEntries = reinterpret_cast<TNativeParam*>(FInline);
    TNativeParam* entries = FEntries;
    if (count > kInline && entries == inlineEntries) entries = new TNativeParam[count];
    for (std::uint32_t i = 0; i < count; ++i) {
        void* entry = stack.ItemAt(n - 1 - i);
        const TKsTypeRec* type = TKsStack::EntryType(entry);
        if (!type || type->BaseType == BASE_RETURN || !MakeNativeParam(entry, false, entries[i])) {
            if (entries != inlineEntries && entries != FEntries) delete[] entries;
            return false;
        }
    }
    FEntries = entries;
    FCount = count;
    FFirstParam = 0;
    FHasResult = false;
    return true;
}

bool TKsCallArgs::Take(TKsStack& stack, std::string_view decl, std::uint32_t extra) {
    if (decl.empty()) return false;
    const bool hasResult = decl[0] != 0;
    const std::uint32_t params = static_cast<std::uint32_t>(decl.size() - 1);
    const std::uint32_t first = (hasResult ? 1 : 0) + extra;
    if (!TakeTop(stack, first + params)) return false;
    FHasResult = hasResult;
    FFirstParam = first;
    if (hasResult) FEntries[0].ByRef = true;
    for (std::uint32_t i = 0; i < params; ++i) FEntries[first + i].ByRef = decl[i + 1] != 0;
    return true;
}

// ---------------------------------------------------------------------------
// Open arrays

bool IsOpenArrayType(const TKsTypeRec* type) {
    return AsArray(type) && type->ExportName.starts_with("!OPENARRAY");
}

namespace {

// The converted entries, then a copy of them as first made: releasing goes by
// the copy, whatever native code did to the entries.
void ConvertElement(void* address, const TKsTypeRec* type, TKsVarRec& rec) {
    std::memset(&rec, 0, sizeof rec);
    void* target = nullptr;
    TKsTypeRec* targetType = nullptr;
    if (!PointerTarget(KsLoad<TKsPointerValue>(address), target, targetType) || !targetType) {
        rec.Kind = vtPointer;
        return;
    }
    (void)type;
    switch (targetType->BaseType) {
        case BASE_U8:
        case BASE_S8:
        case BASE_U16:
        case BASE_S16:
        case BASE_U32:
        case BASE_S32:
            rec.Kind = vtInteger;
            rec.VInteger = static_cast<std::int32_t>(IntegerValue(target, targetType->BaseType));
            break;
        case BASE_SINGLE:
        case BASE_DOUBLE:
        case BASE_EXTENDED:
            rec.Kind = vtExtended;
            rec.VExtended = new long double(ReadExtended(target, targetType));
            break;
        case BASE_STRING:
            rec.Kind = vtAnsiString;
            rec.VAnsiString = StrSlotRec<char>(target);
            detail::AddRefStrRec(rec.VAnsiString);
            break;
        case BASE_PCHAR:
            rec.Kind = vtPChar;
            rec.VPChar = PCharChars(target);
            break;
        case BASE_S64:
            rec.Kind = vtInt64;
            rec.VInt64 = new std::int64_t(KsLoad<std::int64_t>(target));
            break;
        case BASE_CHAR:
            rec.Kind = vtChar;
            rec.VChar = KsLoad<char>(target);
            break;
        case BASE_WIDE_STRING:
            rec.Kind = vtWideString;
            rec.VWideString = StrSlotRec<char16_t>(target);
            detail::AddRefStrRec(rec.VWideString);
            break;
        case BASE_WIDE_CHAR:
            rec.Kind = vtWideChar;
            rec.VWideChar = KsLoad<char16_t>(target);
            break;
        case BASE_CLASS:
            rec.Kind = vtObject;
            rec.VObject = KsLoad<TKsClassValue>(target);
            break;
        case BASE_INTERFACE:
            rec.Kind = vtInterface;
            rec.VInterface = IntfSlotGet(target);
            if (rec.VInterface) rec.VInterface->AddRef();
            break;
        default: rec.Kind = vtInteger; break;
    }
}

// Native changes to scalars and to the copies reals and Int64 point at go
// back into the script's values; strings and interfaces are shared blocks
// that native code cannot change in place.
void CopyBack(const TKsVarRec& now, const TKsVarRec& made, void* address) {
    if (now.Kind != made.Kind) return;
    void* target = nullptr;
    TKsTypeRec* targetType = nullptr;
    if (!PointerTarget(KsLoad<TKsPointerValue>(address), target, targetType) || !targetType) return;
    bool ok = true;
    switch (made.Kind) {
        case vtInteger:
            if (IsSmallIntCode(targetType->BaseType)) WriteInt32(target, targetType, ok, now.VInteger);
            break;
        case vtChar:
            if (targetType->BaseType == BASE_CHAR) KsStore<char>(target, now.VChar);
            break;
        case vtWideChar:
            if (targetType->BaseType == BASE_WIDE_CHAR) KsStore<char16_t>(target, now.VWideChar);
            break;
        case vtExtended: WriteExtended(target, targetType, ok, *made.VExtended); break;
        case vtInt64: WriteInt64(target, targetType, ok, *made.VInt64); break;
        default: break;
    }
}

void FreeElement(const TKsVarRec& made) {
    switch (made.Kind) {
        case vtExtended: delete made.VExtended; break;
        case vtInt64: delete made.VInt64; break;
        case vtAnsiString: detail::ReleaseStrRec(made.VAnsiString); break;
        case vtWideString: detail::ReleaseStrRec(made.VWideString); break;
        case vtInterface:
            if (made.VInterface) made.VInterface->Release();
            break;
        default: break;
    }
}

std::uint8_t* ArrayElements(const TNativeParam& param, std::uint32_t& count) {
    if (param.Type->BaseType == BASE_STATIC_ARRAY) {
        count = AsStaticArray(param.Type)->ElementCount;
        return static_cast<std::uint8_t*>(param.Value);
    }
    count = DynArrayLength(param.Value, param.Type);
    return DynArrayData(param.Value);
}

}  // namespace

bool OpenArrayToNative(const TNativeParam& param, TNativeOpenArray& out) {
    const TKsTypeRec_Array* array = AsArray(param.Type);
    if (!array || !array->ElementType || !param.Value) return false;
    out = {};
    out.Param = &param;
    out.ByRef = param.ByRef;
    std::uint8_t* data = ArrayElements(param, out.Count);
    if (array->ElementType->BaseType != BASE_POINTER) {
        out.Data = out.Count ? data : nullptr;
        return true;
    }
    out.Converted = true;
    out.ElementSize = sizeof(TKsVarRec);
    if (out.Count == 0) return true;
    CheckScriptAllocation(std::int64_t{out.Count} * 2, sizeof(TKsVarRec));
    auto* entries = new TKsVarRec[std::size_t{out.Count} * 2];
    const std::uint32_t size = array->ElementType->Size;
    for (std::uint32_t i = 0; i < out.Count; ++i) {
        ConvertElement(data + std::uint64_t{i} * size, array->ElementType, entries[i]);
        entries[out.Count + i] = entries[i];
    }
    out.Data = entries;
    return true;
}

void OpenArrayRelease(TNativeOpenArray& array) {
    if (!array.Converted || !array.Data) return;
    auto* entries = static_cast<TKsVarRec*>(array.Data);
    std::uint32_t count = 0;
    std::uint8_t* data = array.Param ? ArrayElements(*array.Param, count) : nullptr;
    const std::uint32_t size = array.Param ? AsArray(array.Param->Type)->ElementType->Size : 0;
    for (std::uint32_t i = 0; i < array.Count; ++i) {
        const TKsVarRec& made = entries[array.Count + i];
        // The script array may have been shortened by native code's callbacks:
        // write back only into elements that are still there.
        if (array.ByRef && data && i < count) CopyBack(entries[i], made, data + std::uint64_t{i} * size);
        FreeElement(made);
    }
    delete[] entries;
    array.Data = nullptr;
    array.Converted = false;
}

// ---------------------------------------------------------------------------
// Host routines

bool MatchesDeclaration(const TKsHostRoutine& routine, std::string_view decl) {
    if (decl.empty() || (decl[0] != 0) != routine.HasResult || decl.size() - 1 != routine.Arity) return false;
    for (std::size_t i = 1; i < decl.size(); ++i)
        if ((decl[i] != 0) != (((routine.VarMask >> (i - 1)) & 1) != 0)) return false;
    return true;
}

bool InvokeNative(TKsExec& exec, const TKsHostRoutine* code, TObject* self, TNativeParam* result,
                  std::span<TNativeParam> params, std::uint8_t cc) {
    if (!code || code->Magic != KS_HOST_ROUTINE_MAGIC || !IsKnownConvention(cc)) return false;
    if (code->IsMethod && !self) return false;
    if ((result != nullptr) != code->HasResult || params.size() != code->Arity) return false;
    return code->Invoke(exec, self, result, params);
}

namespace {

void* HandleWord(const TObject* object) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(object ? object->Handle() : 0));
}

bool CallHostRefused(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return false; }

bool ResolveHostRoutine(TKsExec&, const TKsBoundFunction& function, TKsExternalProcRec& proc) {
    const auto* routine = static_cast<const TKsHostRoutine*>(function.Ext2);
    if (!routine || !MatchesDeclaration(*routine, proc.Decl)) return false;
    proc.Address = function.Ext2;
    proc.Self = function.Ext1;
    // The shortcut under the conventions that make the routine's call (its
    // declaration was checked just now).
    if (routine->Magic == KS_HOST_ROUTINE_MAGIC && routine->InvokeStack && routine->QuickCall &&
        proc.ProcPtr != CallHostRefused) {
        proc.QuickCall = routine->QuickCall;
        proc.QuickEntries = routine->Arity;
        proc.InPlaceKind = TKsExternalProcRec::IN_PLACE_BOUND;
        proc.InPlace = routine;
    }
    return true;
}

TKsProcHandler HandlerOf(std::uint8_t cc) {
    switch (cc) {
        case KS_CC_REGISTER: return CallHostRegister;
        case KS_CC_PASCAL: return CallHostPascal;
        case KS_CC_CDECL: return CallHostCdecl;
        case KS_CC_STDCALL: return CallHostStdcall;
        default: return CallHostRefused;
    }
}

}  // namespace

bool CallHostProc(TKsExec& exec, TKsExternalProcRec& proc, std::uint8_t cc, TKsStack& stack) {
    // A routine whose declaration fits (binding units skip that check at the
    // load) reads its arguments in place; anything else takes the general
    // path, which refuses it as before.
    const auto* routine = static_cast<const TKsHostRoutine*>(proc.Address);
    if (routine && routine->Magic == KS_HOST_ROUTINE_MAGIC && routine->InvokeStack && IsKnownConvention(cc) &&
        MatchesDeclaration(*routine, proc.Decl)) {
        TObject* self = nullptr;
        if (const THandle handle = detail::WordHandle(proc.Self)) {
            self = TObject::Resolve(handle);
            if (!self) return false;   // the object was freed since it was bound
        }
        return routine->InvokeStack(exec, self, stack, false) == TKsStackCall::Done;
    }
    TKsCallArgs args;
    if (!args.Take(stack, proc.Decl)) return false;
    TObject* self = nullptr;
    if (const THandle handle = detail::WordHandle(proc.Self)) {
        self = TObject::Resolve(handle);
        if (!self) return false;   // the object was freed since it was bound
    }
    return InvokeNative(exec, static_cast<const TKsHostRoutine*>(proc.Address), self, args.Result(), args.Params(),
                        cc);
}

bool CallHostInts(TKsExec& exec, const TKsExternalProcRec& proc, const void* objectSlot, const std::int32_t* args,
                  std::int32_t& result) {
    const TKsQuickInts ints = proc.InPlace->Ints;
    if (proc.InPlaceKind == TKsExternalProcRec::IN_PLACE_MEMBER) {
        TObject* const self = ClassValueObject(objectSlot);
        if (!self) {
            exec.ReportRunError(erCouldNotCallProc);
            return false;
        }
        try {
            return ints(exec, self, args, result);
        } catch (...) {
            return detail::KsMemberCallFailed(exec);
        }
    }
    TObject* self = nullptr;
    if (const THandle handle = detail::WordHandle(proc.Self)) {
        self = TObject::Resolve(handle);
        if (!self) return false;   // the object was freed since it was bound
    }
    return ints(exec, self, args, result);
}

bool CallHostRegister(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    return CallHostProc(exec, proc, KS_CC_REGISTER, stack);
}
bool CallHostPascal(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    return CallHostProc(exec, proc, KS_CC_PASCAL, stack);
}
bool CallHostCdecl(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    return CallHostProc(exec, proc, KS_CC_CDECL, stack);
}
bool CallHostStdcall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    return CallHostProc(exec, proc, KS_CC_STDCALL, stack);
}

TKsBoundFunction* BindHostFunction(TKsExec& exec, const TKsHostRoutine* code, std::string_view name,
                                   std::uint8_t cc) {
    return BindHostMethod(exec, nullptr, code, cc, name);
}

TKsBoundFunction* BindHostMethod(TKsExec& exec, TObject* self, const TKsHostRoutine* code, std::uint8_t cc,
                                 std::string_view name) {
    TKsBoundFunction* f = exec.RegisterBoundFunction(name, HandlerOf(cc), HandleWord(self),
                                                     const_cast<TKsHostRoutine*>(code));
    f->Resolve = ResolveHostRoutine;
    return f;
}

// ---------------------------------------------------------------------------
// Script procedures as method values

TKsMethod ScriptProcAsMethod(TKsExec& exec, std::uint32_t procNo) {
    if (procNo == 0 || procNo == 0xFFFFFFFF) return {};
    return {exec.Handle(), procNo, exec.LoadGeneration()};
}

std::uint32_t ScriptProcOfMethod(const TKsExec& exec, const TKsMethod& method) {
    if (method.Exec() != exec.Handle() || method.Generation() != exec.LoadGeneration() ||
        method.ProcNo() >= exec.ProcCount())
        return 0;
    return method.ProcNo();
}

TKsMethod ExportedProcAsMethod(TKsExec& exec, std::string_view name) {
    const std::int32_t index = exec.FindProcByName(name);
    if (index <= 0) return {};
    return ScriptProcAsMethod(exec, static_cast<std::uint32_t>(index));
}

namespace {

// What the code word of a native method value points at: it tells the value
// apart from anything else, and its data word is a method the executor keeps.
const char kKeptMethodCode = 0;

void ReleaseKeptMethod(TKsExec&, void* data) { delete static_cast<TKsMethod*>(data); }

const TKsMethod* FindKeptMethod(const TKsExec& exec, const void* data, const TKsMethod* equalTo) {
    std::int64_t index = INT64_MAX;
    while (void* kept = exec.FindKeptResource(ReleaseKeptMethod, index)) {
        const auto* m = static_cast<const TKsMethod*>(kept);
        if (data ? kept == data : *m == *equalTo) return m;
    }
    return nullptr;
}

}  // namespace

TKsProcPtrValue MethodToProcPtr(TKsExec& exec, const TKsMethod& method) {
    if (const std::uint32_t procNo = ScriptProcOfMethod(exec, method)) return {procNo, 0, nullptr, nullptr};
    if (!method.Assigned()) return {0, 0, nullptr, nullptr};
    const TKsMethod* kept = FindKeptMethod(exec, nullptr, &method);
    if (!kept) {
        auto copy = std::make_unique<TKsMethod>(method);
        kept = copy.get();
        exec.KeepResource(ReleaseKeptMethod, copy.release());
    }
    return {0, 0, const_cast<char*>(&kKeptMethodCode), const_cast<TKsMethod*>(kept)};
}

TKsMethod ProcPtrToMethod(TKsExec& exec, const TKsProcPtrValue& value) {
    if (value.ProcNo != 0) return ScriptProcAsMethod(exec, value.ProcNo);
    if (value.Code != &kKeptMethodCode || !value.Data) return {};
    const TKsMethod* kept = FindKeptMethod(exec, value.Data, nullptr);
    return kept ? *kept : TKsMethod();
}

bool CallNativeMethodValue(TKsExec& exec, const TKsTypeRec& procType, void* code, void* data) {
    const TKsMethod method = ProcPtrToMethod(exec, {0, 0, code, data});
    const TKsTypeRec_ProcPtr* type = AsProcPtr(&procType);
    if (!method.Assigned() || !type) return false;
    TKsCallArgs args;
    if (!args.Take(exec.RunStack(), type->Declaration)) return false;
    method.CallWith(args.Result(), args.Params());
    return true;
}

bool ParseExportDecl(std::string_view text, TKsExportDecl& out) {
    out = {};
    auto number = [](std::string_view t, std::int64_t& v) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    std::size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view token = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (!number(token, out.Result) || out.Result < -1) return false;
            first = false;
            continue;
        }
        std::int64_t type;
        if (token.size() < 2 || (token[0] != '@' && token[0] != '!') || !number(token.substr(1), type) || type < 0 ||
            type > 0xFFFFFFFF)
            return false;
        out.Params.push_back({token[0] == '!', static_cast<std::uint32_t>(type)});
    }
    return !first;
}

const TKsExportDecl* TKsInternalProcRec::ReadExportDecl() const {
    auto decl = std::make_unique<TKsExportDecl>();
    if (ParseExportDecl(ExportDecl, *decl)) FParsedDecl = std::move(decl);
    FDeclRead = true;
    return FParsedDecl.get();
}

void RaiseCouldNotCallProc() {
    throw EKsException(ErrorKindText(erCouldNotCallProc, {}), 0xFFFFFFFF, 0xFFFFFFFF, nullptr);
}

void TKsMethod::CallWith(TNativeParam* result, std::span<TNativeParam> params) const {
    TKsExec* exec = Target();
    const TKsProcRec* proc = exec ? exec->ProcRecordAt(FProcNo) : nullptr;
    if (!proc || !proc->Internal) RaiseCouldNotCallProc();
    const TKsExportDecl* parsed = static_cast<const TKsInternalProcRec*>(proc)->ParsedExportDecl();
    if (!parsed || parsed->Params.size() != params.size() || (parsed->Result >= 0) != (result != nullptr))
        RaiseCouldNotCallProc();
    const TKsExportDecl& decl = *parsed;
    auto sameBase = [&](std::int64_t typeNo, const TNativeParam& p) {
        const TKsTypeRec* t = exec->TypeRecordAt(static_cast<std::uint32_t>(typeNo));
        return t && p.Type && t->BaseType == p.Type->BaseType;
    };
    if (result && !sameBase(decl.Result, *result)) RaiseCouldNotCallProc();
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].ByRef != decl.Params[i].ByRef || !sameBase(decl.Params[i].Type, params[i])) RaiseCouldNotCallProc();
    // Each argument reaches the procedure as a reference to the caller's value.
    struct Ref {
        TKsTypeRec* Type;
        TKsPointerValue Value;
    };
    static_assert(offsetof(Ref, Value) == TYPED_VALUE_HEADER);
    // The usual few arguments in place; a longer list on the heap.
    constexpr std::size_t kInPlace = 8;
    const std::size_t count = params.size() + (result ? 1 : 0);
    Ref refsInPlace[kInPlace];
    void* listInPlace[kInPlace];
    std::vector<Ref> refsHeap;
    std::vector<void*> listHeap;
    if (count > kInPlace) {
        refsHeap.resize(count);
        listHeap.resize(count);
    }
    Ref* const refs = count > kInPlace ? refsHeap.data() : refsInPlace;
    void** const list = count > kInPlace ? listHeap.data() : listInPlace;
    TKsTypeRec* pointerType = exec->PointerType();
    for (std::size_t i = 0; i < params.size(); ++i) {
        auto& p = params[params.size() - 1 - i];   // the last declared is pushed first
        refs[i] = {pointerType, {p.Value, p.Type, 0, KS_ORIGIN_STATIC, {}}};
    }
    if (result) refs[count - 1] = {pointerType, {result->Value, result->Type, 0, KS_ORIGIN_STATIC, {}}};
    for (std::size_t i = 0; i < count; ++i) list[i] = &refs[i];
    if (!exec->CallScriptProc(std::span<void* const>(list, count), FProcNo)) RaiseScriptCallFailure(*exec);
}

// The executor's kept exception goes back to the native caller as it is (an
// EScript of Error, say); without one the error becomes an EKsException.
void RaiseScriptCallFailure(TKsExec& exec) {
    if (TKsErrorObject object = exec.TakeErrorObject()) std::rethrow_exception(object);
    throw EKsException(exec.ErrorText(), exec.ErrorProc(), exec.ErrorPosition(), &exec);
}

}  // namespace korvex::ks
