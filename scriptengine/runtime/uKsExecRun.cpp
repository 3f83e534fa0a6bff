// The instruction loop, calls and returns, protected sections, unwinding and
// host-initiated calls.
#include <cstring>
#include <new>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecCode.h"
#include "scriptengine/runtime/uKsExecInline.h"

namespace korvex::ks {


// ---------------------------------------------------------------------------
// Operands

void TKsExec::Fail(std::uint32_t position, TKsException kind, const std::string& param) {
    FPosition = position;
    ReportRunError(kind, param);
}

// An element or field by a constant or a LongInt variable's index (a global
// or a slot of the frame), of a static or dynamic array or a record, itself
// reached through a live reference or not: the element rules of
// ResolveElement for the cases they simply allow, ResolveElement itself for
// every other (other index types, elements that are references, and every
// error).
bool TKsExec::ElementFast(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref,
                          bool follow) {
    const TKsDecodedOperand& o = in.Opnd[n];
    std::uint32_t index = o.Index;
    if (o.Kind == OPND_ELEM_VAR) {
        if (o.IndexLoc == LOC_GLOBAL) {
            if (o.IndexType->BaseType != BASE_S32) return ResolveElement(in, n, ref, follow);
            index = KsLoad<std::uint32_t>(o.IndexValue);
        } else {
            void* entry = FRunStack.ItemAt(static_cast<std::uint32_t>(FFrameBase) + o.Index);
            if (!entry || TKsStack::EntryType(entry)->BaseType != BASE_S32) return ResolveElement(in, n, ref, follow);
            index = KsLoad<std::uint32_t>(TKsStack::EntryValue(entry));
        }
    }
    TKsOperandRef r = ref;
    if (r.Type->BaseType == BASE_POINTER && !FollowRef(r, o.EndPos)) return false;
    const TKsPlainElement e = PlainElementAt(r.Type, r.Addr, index);
    const TKsTypeRec* element = e.Element;
    std::uint8_t* addr = e.Addr;
    if (e.InDynArray) {
        r.Origin = KS_ORIGIN_ARRAY;
        r.ArrayRef = e.Array;
    }
    if (!element || element->BaseType == BASE_POINTER) return ResolveElement(in, n, ref, follow);
    ref = r;
    ref.Addr = addr;
    ref.Type = const_cast<TKsTypeRec*>(element);
    return true;
}

bool TKsExec::ResolveElement(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref, bool follow) {
    const TKsDecodedOperand& o = in.Opnd[n];
    if (ref.Type->BaseType == BASE_POINTER && !FollowRef(ref, o.EndPos)) return false;
    std::uint32_t index = o.Index;
    if (o.Kind == OPND_ELEM_VAR) {
        const void* iv;
        const TKsTypeRec* it;
        if (o.IndexLoc == LOC_GLOBAL) {
            iv = o.IndexValue;
            it = o.IndexType;
        } else {
            void* entry = FRunStack.ItemAt(static_cast<std::uint32_t>(FFrameBase) + o.Index);
            if (!entry) {
                Fail(o.EndPos, erOutOfStackRange);
                return false;
            }
            iv = TKsStack::EntryValue(entry);
            it = TKsStack::EntryType(entry);
        }
        if (it->BaseType == BASE_POINTER) {
            void* target;
            TKsTypeRec* targetType;
            if (!PointerTarget(KsLoad<TKsPointerValue>(iv), target, targetType)) {
                Fail(o.EndPos, erNullPointerException);
                return false;
            }
            iv = target;
            it = targetType;
        }
        if (!IsSmallIntCode(it->BaseType)) {
            Fail(o.EndPos, ErTypeMismatch);
            return false;
        }
        index = static_cast<std::uint32_t>(IntegerValue(iv, it->BaseType));
    }
    bool found = false;
    switch (ref.Type->BaseType) {
        case BASE_RECORD: {
            const TKsTypeRec_Record* rec = AsRecord(ref.Type);
            if (!rec) break;
            if (index >= rec->FieldCount()) {
                Fail(o.EndPos, ErOutOfRange);
                return false;
            }
            ref.Addr = static_cast<std::uint8_t*>(ref.Addr) + rec->FieldOffsets[index];
            ref.Type = rec->FieldTypes[index];
            found = true;
            break;
        }
        case BASE_DYN_ARRAY: {
            const TKsTypeRec_Array* arr = AsArray(ref.Type);
            if (!arr || !arr->ElementType) break;
            std::uint8_t* data = DynArrayData(ref.Addr);
            const TKsDynArrayHeader* header = DynArrayHeader(ref.Addr);
            if (!header || index >= static_cast<std::uint32_t>(header->Length)) {
                Fail(o.EndPos, ErOutOfRange);
                return false;
            }
            ref.Origin = KS_ORIGIN_ARRAY;
            ref.ArrayRef = {data, arr};
            ref.Addr = data + std::uint64_t{index} * arr->ElementType->Size;
            ref.Type = arr->ElementType;
            found = true;
            break;
        }
        case BASE_STATIC_ARRAY: {
            const TKsTypeRec_StaticArray* arr = AsStaticArray(ref.Type);
            if (!arr || !arr->ElementType) break;
            if (index >= arr->ElementCount) {
                Fail(o.EndPos, ErOutOfRange);
                return false;
            }
            ref.Addr = static_cast<std::uint8_t*>(ref.Addr) + std::uint64_t{index} * arr->ElementType->Size;
            ref.Type = arr->ElementType;
            found = true;
            break;
        }
        default: break;
    }
    if (!found) {   // no record or array (or a type record not of its class)
        Fail(o.EndPos, erInvalidType);
        return false;
    }
    if (follow && ref.Type->BaseType == BASE_POINTER) return FollowRef(ref, o.EndPos);
    return true;
}

// ---------------------------------------------------------------------------
// State helpers

void TKsExec::PopRunStackTo(std::uint32_t height) {
    for (TKsPendingEntries* p = FPendingEntries; p; p = p->Outer)
        if (height <= p->Base) p->Dropped = true;
    FRunStack.PopTo(height);
}

void TKsExec::FreeFrames() { FExceptionFrames.clear(); }

void TKsExec::Unwind() {
    ++FUnwindSerial;
    while (!FExceptionFrames.empty()) {
        TKsExceptionFrame& f = FExceptionFrames.back();
        PopRunStackTo(f.StackHeight);
        if (!f.Proc) {
            FExceptionFrames.pop_back();
            FStatus = STATUS_PAUSED;
            return;
        }
        FCurrentProc = f.Proc;
        FFrameBase = f.FrameBase;
        FCallDepth = f.CallDepth;
        std::uint32_t* part = nullptr;
        // A spent step budget is taken by no section: none of its parts runs.
        if (FStepLimitReached) part = nullptr;
        else if (f.Finally != EH_NONE) part = &f.Finally;
        else if (f.Except != EH_NONE && f.Except != EH_RUNNING) part = &f.Except;
        else if (f.SecondFinally != EH_NONE) part = &f.SecondFinally;
        if (part) {
            FPosition = *part;
            *part = part == &f.Except ? EH_RUNNING : EH_NONE;
            f.Unwinding = true;
            f.PendingReturn = EH_NONE;   // the return that was under way does not happen
            return;
        }
        FExceptionFrames.pop_back();
    }
    if (FStatus != STATUS_EMPTY) FStatus = STATUS_PAUSED;
}

void TKsExec::RaiseAgain() {
    TKsErrorObject object = TakeErrorObject();
    const std::string param = FErrorParam;
    RaiseRunError(FErrorProc, FErrorPosition, FErrorKind, param, std::move(object));
}

// ---------------------------------------------------------------------------
// Running

// Inlined into both entries: a host call into the script is paid per event.
[[gnu::always_inline]] inline bool TKsExec::EnterLoop(std::uint8_t entry) {
    const std::uint8_t outerEntry = FEntryStatus;
    const THostRoutineScope noRoutine(*this, nullptr);   // the script's own code runs now
    FEntryStatus = entry;
    ++FRunDepth;
    ++FHostCode;   // the host ran before this entry (KnownLibraryModes)
    bool result = false;
    try {
        result = RunLoop(entry);
    } catch (const std::bad_alloc&) {
        RecordError(erOutOfMemory);
        if (FStatus == STATUS_RUNNING) FStatus = STATUS_PAUSED;
    } catch (...) {
        RecordError(ErInternalError);
        if (FStatus == STATUS_RUNNING) FStatus = STATUS_PAUSED;
    }
    --FRunDepth;
    FEntryStatus = outerEntry;
    return result;
}

bool TKsExec::ExecuteMain() {
    if (FStatus == STATUS_RUNNING) return false;   // from inside a run: refused, its error left alone
    if (FStatus == STATUS_LOADED) FreeFrames();
    ClearError();
    const std::uint8_t entry = FStatus;
    if (entry == STATUS_LOADED) {
        if (FMainProcIndex < 0) return false;
        FStatus = STATUS_RUNNING;
        FCurrentProc = FProcs[static_cast<std::size_t>(FMainProcIndex)].get();
        FFrameBase = -1;
        FPosition = 0;
        FCallDepth = 0;
        if (!FCurrentProc->Internal) {
            ReportRunErrorKind(erNoMainProc);
            FStatus = STATUS_LOADED;
            return false;
        }
    } else if (entry == STATUS_PAUSED) {
        FStatus = STATUS_RUNNING;
    } else {
        return false;
    }
    if (FRunDepth == 0 && FHostCallDepth == 0) StartStepBudget();
    return EnterLoop(entry);
}

namespace {

// A value of a type that counts and refers to nothing, copied into its
// zeroed entry; the usual sizes without a library call.
inline void CopyPlainValue(void* to, const void* from, std::uint32_t size) {
    switch (size) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, size); break;
    }
}

}  // namespace

void TKsExec::PushHostReference(void* typed) {
    TKsTypeRec* type = TypedValueType(typed);
    void* value = TypedValueData(typed);
    if (type && type->BaseType == BASE_POINTER) {
        void* target = nullptr;
        TKsTypeRec* targetType = nullptr;
        PointerTarget(KsLoad<TKsPointerValue>(value), target, targetType);
        value = target;
        type = targetType;
    }
    void* entry = PushReference();   // its every field is written below
    if (!entry) entry = FRunStack.Push(PointerType());
    const std::uint32_t index = FRunStack.Count() - 1;
    // Valid while its own entry is there: the host keeps the value for the
    // length of the call.
    StorePlainReference(TKsStack::EntryValue(entry), value, type, KS_ORIGIN_STACK,
                        {&FRunStack, index, FRunStack.SerialAt(index)});
}

template <class PushArgs>
bool TKsExec::CallScriptProcWith(std::uint32_t procNo, PushArgs pushArgs) {
    if (FStatus == STATUS_EMPTY) return false;
    ++FHostCode;   // the host ran before this call
    if (procNo >= FProcs.size()) {
        RecordError(erOutOfProcRange);
        return false;
    }
    if (FHostCallDepth >= MAX_HOST_CALL_DEPTH) {
        RecordError(erOutOfStackRange);
        return false;
    }
    const std::uint32_t height0 = FRunStack.Count();
    const std::uint32_t savedPosition = FPosition;
    const std::int32_t savedFrameBase = FFrameBase;
    TKsProcRec* const savedProc = FCurrentProc;
    const std::uint8_t savedStatus = FStatus;
    const std::uint32_t savedCallDepth = FCallDepth;
    const std::uint32_t savedUnwind = FUnwindSerial;
    const bool savedFlag = FConditionFlag;
    const std::size_t savedFrames = FExceptionFrames.size();

    if (!InRun() && FHostCallDepth == 0) StartStepBudget();
    bool result = false;
    // Whether every argument went in as a plain copy, and the return record's
    // place and serial: a call that ends with just those entries left, the
    // very ones pushed, has nothing to let go of in them.
    bool plainCopies = true;
    std::uint32_t recordIndex = 0, recordSerial = 0;
    ++FHostCallDepth;
    try {
        TKsProcRec* proc = FProcs[procNo].get();
        // The return record, where pushArgs pushed it with the last argument
        // (a script procedure's call only).
        void* record = nullptr;
        plainCopies = pushArgs(proc->Internal, record);
        // The host boundary, where unwinding stops, below the record. With no
        // section open below, unwinding stops at the bottom just the same (as
        // in a run the host started), so none is needed.
        if (savedFrames != 0)
            FExceptionFrames.push_back({nullptr, FFrameBase, FRunStack.Count() - (record ? 1u : 0u), EH_NONE, EH_NONE,
                                        EH_NONE, EH_NONE, FCallDepth, false});
        if (proc->Internal) {
            void* entry = record;
            if (!entry) entry = FRunStack.TryPushSized<false>(FReturnType.get(), FReturnEntrySize);
            if (!entry) entry = FRunStack.Push(FReturnType.get());
            OpenFrame(entry, proc, nullptr, FPosition);
            recordIndex = FRunStack.Count() - 1;
            recordSerial = FRunStack.SerialAt(recordIndex);
            FCallDepth = 0;
            // What ExecuteMain does for a paused entry made from here (the
            // budget is the outermost entry's).
            ClearError();
            FStatus = STATUS_RUNNING;
            result = EnterLoop(STATUS_PAUSED);
        } else {
            const std::uint8_t statusBefore = FStatus;
            FStatus = STATUS_RUNNING;
            ClearError();
            bool unwound = false;
            result = CallImported(*static_cast<TKsExternalProcRec*>(proc), unwound) && FErrorKind == ErNoError;
            FStatus = statusBefore;
        }
    } catch (const EKsRunError& e) {
        RecordError(e.Kind, e.Param);
        result = false;
    } catch (const std::bad_alloc&) {
        RecordError(erOutOfMemory);
        result = false;
    }
    --FHostCallDepth;
    if (FExceptionFrames.size() > savedFrames) FExceptionFrames.resize(savedFrames);
    // Its entries at once where none holds anything (what PopTo tries first).
    // Entry types never change once pushed, and an entry below the record is
    // gone only if the record went too: the same serial on top means the
    // same entries.
    static_assert(!BaseTypeHas(BASE_RETURN, BTF_MANAGED));
    if (plainCopies && recordSerial != 0 && FRunStack.Count() == recordIndex + 1 &&
        FRunStack.IsLive(recordIndex, recordSerial))
        FRunStack.DropTo(height0);
    else if (!FRunStack.PopPlainTo(height0, height0))
        PopRunStackTo(height0);
    FPosition = savedPosition;
    FFrameBase = savedFrameBase;
    FCurrentProc = savedProc;
    FStatus = savedStatus;
    FCallDepth = savedCallDepth;
    FUnwindSerial = savedUnwind;
    FConditionFlag = savedFlag;
    return result;
}

bool TKsExec::CallScriptProc(std::span<void* const> params, std::uint32_t procNo, std::uint32_t valueParams) {
    return CallScriptProcWith(procNo, [&](bool, void*&) {
        bool plainCopies = true;
        std::uint32_t bit = 1;   // of valueParams; none past the 32nd
        for (void* p : params) {
            TKsTypeRec* type = TypedValueType(p);
            const bool copy = (valueParams & bit) && type && !type->Managed() && type->BaseType != BASE_POINTER;
            bit <<= 1;
            if (copy) {
                void* entry = FRunStack.TryPush(type);
                if (!entry) entry = FRunStack.Push(type);
                CopyPlainValue(TKsStack::EntryValue(entry), TypedValueData(p), type->Size);
                continue;
            }
            plainCopies = false;
            PushHostReference(p);
        }
        return plainCopies;
    });
}

bool TKsExec::CallScriptProcPlain(std::span<TKsTypeRec* const> types, const void* const* values, void* result,
                                  std::uint32_t procNo) {
    return CallScriptProcWith(procNo, [&](bool internal, void*& record) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            TKsTypeRec* const type = types[i];
            // The last argument of a script procedure's call without a result
            // (an event's) and the return record in one push.
            if (i + 1 == types.size() && internal && !result)
                if (const std::uint32_t size = TKsStack::QuickEntrySize(type))
                    if (auto* entry = static_cast<std::uint8_t*>(
                            FRunStack.TryPushPair(type, size, FReturnType.get(), FReturnEntrySize))) {
                        const std::uint64_t zero = 0;
                        std::memcpy(entry + TYPED_VALUE_HEADER, &zero, 8);   // (the size of most)
                        for (std::uint32_t at = TYPED_VALUE_HEADER + 8; at < size; at += 8) std::memcpy(entry + at, &zero, 8);
                        CopyPlainValue(TKsStack::EntryValue(entry), values[i], type->Size);
                        record = entry + size;
                        return true;
                    }
            void* entry = FRunStack.TryPush(type);
            if (!entry) entry = FRunStack.Push(type);
            CopyPlainValue(TKsStack::EntryValue(entry), values[i], type->Size);
        }
        if (!result) return true;
        PushHostReference(result);
        return false;
    });
}

}  // namespace korvex::ks
