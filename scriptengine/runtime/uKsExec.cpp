// The executor's housekeeping: creation, registration of host routines,
// loading a container, reset, error recording and look-ups.
#include "scriptengine/runtime/uKsExec.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "scriptengine/runtime/uKsExecCode.h"
#include "scriptengine/runtime/uKsExecFast.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

TKsBuiltinBinder gBuiltinBinder = nullptr;

}  // namespace

void SetBuiltinBinder(TKsBuiltinBinder binder) { gBuiltinBinder = binder; }

TKsExec::TKsExec()
    : FReturnType(std::make_unique<TKsTypeRec>(this, BASE_RETURN)),
      FVariantType(std::make_unique<TKsTypeRec>(this, BASE_VARIANT)),
      FOwnPointerType(std::make_unique<TKsTypeRec>(this, BASE_POINTER)) {
    auto variants = std::make_unique<TKsTypeRec_Array>(this, FVariantType.get());
    variants->CalcSize();
    FVariantArrayType = std::move(variants);
    FReturnEntrySize = TKsStack::QuickEntrySize(FReturnType.get());
    FPointerEntrySize = TKsStack::QuickEntrySize(PointerType());
    if (gBuiltinBinder) gBuiltinBinder(*this);
}

TKsExec::~TKsExec() {
    FRunDepth = 0;
    FStatus = STATUS_EMPTY;
    ResetNow();
    FErrorObject = nullptr;
    FImportHandlers.clear();
    for (auto& f : FBoundFunctions)
        if (f->Release) f->Release(*this, *f);
    FBoundFunctions.clear();
}

// ---------------------------------------------------------------------------
// Registration

TKsBoundFunction* TKsExec::RegisterBoundFunction(std::string_view name, TKsProcHandler handler, void* ext1,
                                                 void* ext2) {
    auto rec = std::make_unique<TKsBoundFunction>();
    rec->Name = UpperAscii(name.substr(0, 255));
    rec->NameHash = NameHash(rec->Name);
    rec->Handler = handler;
    rec->Ext1 = ext1;
    rec->Ext2 = ext2;
    FBoundFunctions.push_back(std::move(rec));
    return FBoundFunctions.back().get();
}

TKsBoundFunction* TKsExec::FindBoundFunction(std::string_view name) const {
    const std::uint32_t hash = NameHash(name);
    for (auto it = FBoundFunctions.rbegin(); it != FBoundFunctions.rend(); ++it)
        if ((*it)->NameHash == hash && (*it)->Name == name) return it->get();
    return nullptr;
}

void TKsExec::RegisterImportHandler(std::string_view name, TKsImportHandler handler, void* tag) {
    std::string upper = UpperAscii(name);
    const std::uint32_t hash = NameHash(upper);
    FImportHandlers.push_back({handler, hash, std::move(upper), tag});
}

void TKsExec::RegisterClassImportHandler(TKsImportHandler handler, IKsHostClasses* classes) {
    RegisterImportHandler("class", handler, classes);
}

void* TKsExec::ImportHandlerData(TKsImportHandler handler) const {
    for (auto it = FImportHandlers.rbegin(); it != FImportHandlers.rend(); ++it)
        if (it->Handler == handler) return it->Tag;
    return nullptr;
}

IKsHostClasses* TKsExec::HostClasses() const {
    const std::uint32_t hash = NameHash("CLASS");
    for (auto it = FImportHandlers.rbegin(); it != FImportHandlers.rend(); ++it)
        if (it->NameHash == hash && it->Name == "CLASS") return static_cast<IKsHostClasses*>(it->Tag);
    return nullptr;
}

void TKsExec::RegisterAttributeHandler(std::string_view name, TKsAttributeHandler handler) {
    std::string upper = UpperAscii(name);
    const std::uint32_t hash = NameHash(upper);
    FAttributeHandlers.push_back({std::move(upper), hash, handler});
}

void TKsExec::KeepResource(TKsReleaseRoutine release, void* data) { FResources.push_back({release, data}); }

void* TKsExec::FindKeptResource(TKsReleaseRoutine release, std::int64_t& index) const {
    std::int64_t i = std::min<std::int64_t>(index, static_cast<std::int64_t>(FResources.size()) - 1);
    for (; i >= 0; --i)
        if (FResources[static_cast<std::size_t>(i)].Release == release) {
            index = i - 1;
            return FResources[static_cast<std::size_t>(i)].Data;
        }
    index = -1;
    return nullptr;
}

void TKsExec::BeforeInstruction() {
    if (OnInstruction) OnInstruction(*this);
}

// ---------------------------------------------------------------------------
// Import resolution

bool TKsExec::ResolveImport(const std::string& name, TKsExternalProcRec& proc) {
    if (!name.empty()) {
        const TKsBoundFunction* f = FindBoundFunction(name);
        if (!f) return false;
        proc.ProcPtr = f->Handler;
        proc.QuickCall = nullptr;   // a resolver sets its own
        proc.InPlaceKind = TKsExternalProcRec::IN_PLACE_NONE;
        proc.InPlace = nullptr;
        proc.Ext1 = f->Ext1;
        proc.Ext2 = f->Ext2;
        return !f->Resolve || f->Resolve(*this, *f, proc);
    }
    const auto colon = proc.Decl.find(':');
    const std::string prefix = UpperAscii(colon == std::string::npos ? std::string() : proc.Decl.substr(0, colon));
    const std::uint32_t hash = NameHash(prefix);
    // Handlers may register more handlers; walk by index, newest first.
    for (std::size_t i = FImportHandlers.size(); i-- > 0;) {
        const TKsImportHandlerRec h = FImportHandlers[i];
        if (!h.Name.empty() && (h.NameHash != hash || h.Name != prefix)) continue;
        proc.QuickCall = nullptr;   // not one a refusing handler left
        proc.InPlaceKind = TKsExternalProcRec::IN_PLACE_NONE;
        proc.InPlace = nullptr;
        if (h.Handler(*this, proc, h.Tag)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Errors

void TKsExec::RaiseRunError(std::uint32_t procNo, std::uint32_t position, TKsException kind,
                            const std::string& param, TKsErrorObject object) {
    FErrorProc = procNo;
    FErrorPosition = position;
    // After the step limit whatever else goes wrong on the way out (a host
    // routine's failure of the nested call) still reads as the limit.
    const bool limit = FStepLimitReached && kind != ErNoError;
    FErrorKind = limit ? erCustomError : kind;
    FErrorParam = limit ? std::string(FLimitText) : param;
    FErrorObject = limit ? nullptr : std::move(object);
    if (kind == ErNoError) return;
    ++FErrorSerial;
    Unwind();
}

namespace {

// The slices of the step budget: the first step of a run, then twice as many
// each time up to as many as run in about a millisecond (between a quarter
// and one), so that the time bounds cost two clock readings per slice (the
// steady clock, the thread's processor time) and a run of slow steps (a host
// routine that waits) is seen after its first.
constexpr std::uint64_t kLongestSlice = 4096;
constexpr auto kSliceShort = std::chrono::microseconds(250);
constexpr auto kSliceLong = std::chrono::milliseconds(1);

}  // namespace

void TKsExec::SetStepBudget(std::uint64_t steps) {
    FStepBudget = steps;
    const std::uint64_t total = steps ? steps : UINT64_MAX;
    FStepsLeft = std::min(FSliceSize ? FSliceSize : kFirstStepSlice, total);
    FStepsBanked = total - FStepsLeft;
}

std::uint64_t TKsExec::StepBudget() const {
    if (FStepBudget == 0 || FStepLimitReached) return 0;
    return FStepsLeft + FStepsBanked;
}

std::chrono::nanoseconds TKsExec::ThreadRunningTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds TKsExec::TKsEntryBounds::RunningDeadlineNow() const {
    if (RunningBudget == NO_RUNNING_DEADLINE) return RunningDeadline;
    // Since RunningFrom the thread ran at most as long as the clock went.
    const auto gone = std::chrono::duration_cast<std::chrono::nanoseconds>(TKsClock::now() - RunningFrom);
    return std::min(RunningDeadline, ThreadRunningTime() + (RunningBudget - std::min(gone, RunningBudget)));
}

void TKsExec::StartEntryBounds(const TKsEntryBounds& bounds) {
    FBounds = bounds;
    const bool budget = bounds.RunningBudget != NO_RUNNING_DEADLINE;
    if (budget && bounds.RunningFrom == TKsClock::time_point{}) FBounds.RunningFrom = TKsClock::now();
    FTimeBounded = budget || bounds.RunningDeadline != NO_RUNNING_DEADLINE ||
                   bounds.HardDeadline != TKsClock::time_point::max();
    FRunningDeadline = bounds.RunningDeadline;
    FRunningBudgetPending = budget;
    FRunningSeenAt = TKsClock::time_point{};
    FStopRequested = false;
}

bool TKsExec::PastEntryBounds(TKsClock::time_point now) {
    using std::chrono::nanoseconds;
    if (now >= FBounds.HardDeadline) return true;
    if (FRunningBudgetPending) {
        const auto gone = std::chrono::duration_cast<nanoseconds>(now - FBounds.RunningFrom);
        if (gone >= kSliceLong) {
            // The first reading: what ran before it counts as at most a
            // slice's time (more of the clock went by in waits, if at all).
            FRunningBudgetPending = false;
            FRunningSeen = ThreadRunningTime();
            FRunningSeenAt = now;
            FRunningDeadline =
                std::min(FRunningDeadline, FRunningSeen - nanoseconds(kSliceLong) + FBounds.RunningBudget);
            return FRunningSeen >= FRunningDeadline;
        }
    }
    if (FRunningDeadline == NO_RUNNING_DEADLINE) return false;
    if (FRunningSeenAt != TKsClock::time_point{} &&
        FRunningSeen + std::chrono::duration_cast<nanoseconds>(now - FRunningSeenAt) < FRunningDeadline)
        return false;
    FRunningSeen = ThreadRunningTime();
    FRunningSeenAt = now;
    return FRunningSeen >= FRunningDeadline;
}

void TKsExec::RequestStop() {
    FStopRequested = true;
    // The next step looks at the request: the slice ends here.
    FStepsBanked += FStepsLeft;
    FStepsLeft = 0;
}

void TKsExec::StopAllRuns() { sStopGeneration.fetch_add(1, std::memory_order_relaxed); }

bool TKsExec::NextStepSlice() {
    FStepsLeft = 0;   // the step that found the slice empty took none
    if (FStepLimitReached) return false;
    if (FStopRequested || FStopGeneration != sStopGeneration.load(std::memory_order_relaxed)) {
        FLimitText = STOP_TEXT;
        return false;
    }
    if (FTimeBounded) {
        const TKsClock::time_point now = TKsClock::now();
        if (PastEntryBounds(now)) return false;
        const TKsClock::duration took = now - FSliceStart;
        if (took < kSliceShort)
            FSliceSize = std::min(FSliceSize * 2, kLongestSlice);
        else if (took > kSliceLong)
            FSliceSize = std::max<std::uint64_t>(1, FSliceSize * kSliceLong / took);
        FSliceStart = now;
    } else {
        FSliceSize = kLongestSlice;
    }
    if (FStepsBanked == 0) return false;
    const std::uint64_t slice = std::min(FSliceSize, FStepsBanked);
    FStepsBanked -= slice;
    FStepsLeft = slice - 1;   // this step is the slice's first
    return true;
}

void TKsExec::ReportStepLimit(std::uint32_t position) {
    FStepLimitReached = true;
    FStepsLeft = 0;   // every further step fails at once
    FPosition = position;
    ReportRunError(erCustomError, FLimitText);
}

std::string TKsExec::OutOfMemoryText(const std::string& given) const {
    if (given.starts_with("Out of memory in ")) return given;
    // A container's own words ("Out of memory: what") give the what.
    constexpr std::string_view kPrefix = "Out of memory: ";
    const std::string what = given.starts_with(kPrefix) ? given.substr(kPrefix.size()) : given;
    std::string where;
    if (FHostRoutine) {
        where = FHostRoutine->MemberName.empty()
                    ? FHostRoutine->Name
                    : UpperAscii(FHostRoutine->ClassName) + "." + FHostRoutine->MemberName;
    } else if (FCurrentProc && FCurrentProc->Internal) {
        const std::string& name = static_cast<const TKsInternalProcRec*>(FCurrentProc)->ExportName;
        where = name.empty() || static_cast<std::int32_t>(FCurrentProc->Index) == FMainProcIndex
                    ? "the main block"
                    : "procedure " + name;
    }
    if (where.empty()) where = "the script";
    return "Out of memory in " + where + ": " + (what.empty() ? SystemMemoryText(0) : what);
}

void TKsExec::ReportRunError(TKsException kind, const std::string& givenParam, TKsErrorObject object) {
    const std::string& param = kind == erOutOfMemory ? OutOfMemoryText(givenParam) : givenParam;
    const std::uint32_t procNo = CurrentProcNo();
    if (OnException) {
        try {
            ++FHostCode;
            OnException(*this, kind, param, object, procNo, FPosition);
        } catch (...) {
            // A listener that fails must not change which error is recorded.
        }
    }
    RaiseRunError(procNo, FPosition, kind, param, std::move(object));
}

void TKsExec::ReportHostException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EKsException& e) {
        RaiseRunError(e.ProcNo, e.Position, erCustomError, e.Message, nullptr);
    } catch (const EKsRunError& e) {
        ReportRunError(e.Kind, e.Param, error);
    } catch (const EDivByZero&) {
        ReportRunError(ErDivideByZero, {}, error);
    } catch (const EZeroDivide&) {
        ReportRunError(ErDivideByZero, {}, error);
    } catch (const EMathError&) {
        ReportRunError(ErMathError, {}, error);
    } catch (const std::bad_alloc&) {
        ReportRunError(erOutOfMemory, {}, error);
    } catch (const EOutOfMemory& e) {
        // A host container's own limit (a string list's): what it says ran out.
        ReportRunError(erOutOfMemory, e.Message, error);
    } catch (const std::exception& e) {
        ReportRunError(erException, ExceptionMessage(e), error);
    } catch (...) {
        ReportRunError(erException, {}, error);
    }
}

TKsErrorObject TKsExec::TakeErrorObject() {
    TKsErrorObject o = std::move(FErrorObject);
    FErrorObject = nullptr;
    return o;
}

void TKsExec::RecordError(TKsException kind, const std::string& param) {
    FErrorProc = CurrentProcNo();
    FErrorPosition = FPosition;
    FErrorKind = kind;
    FErrorParam = kind == erOutOfMemory ? OutOfMemoryText(param) : param;
    FErrorObject = nullptr;
    ++FErrorSerial;
}

// ---------------------------------------------------------------------------
// Look-ups

TKsTypeRec* TKsExec::FindTypeByBase(TKsBaseType base, std::uint32_t start, std::uint32_t* found) const {
    for (std::uint32_t i = start; i < FTypes.size(); ++i)
        if (FTypes[i]->BaseType == base) {
            if (found) *found = i;
            return FTypes[i].get();
        }
    return nullptr;
}

std::int32_t TKsExec::FindProcByName(std::string_view name) const {
    const std::string upper = UpperAscii(name);
    const std::uint32_t hash = NameHash(upper);
    for (std::size_t i = FProcs.size(); i-- > 0;) {
        const TKsProcRec* p = FProcs[i].get();
        if (p->Internal) {
            const auto* ip = static_cast<const TKsInternalProcRec*>(p);
            if (ip->ExportNameHash == hash && ip->ExportName == upper) return static_cast<std::int32_t>(i);
        } else if (static_cast<const TKsExternalProcRec*>(p)->Name == upper) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

void* TKsExec::GlobalValue(std::uint32_t number, TKsTypeRec** type) const {
    void* entry = FGlobals.ItemAt(number);
    if (!entry) return nullptr;
    if (type) *type = TKsStack::EntryType(entry);
    return TKsStack::EntryValue(entry);
}

// ---------------------------------------------------------------------------
// Reset

void TKsExec::ResetNow() {
    ++FLoadGeneration;
    FExceptionFrames.clear();
    while (!FResources.empty()) {
        const TKsResource r = FResources.back();
        FResources.pop_back();
        try {
            if (r.Release) r.Release(*this, r.Data);
        } catch (...) {
            // A release routine that fails must not stop the others; nothing
            // of the script is left to report it to.
        }
    }
    FExportedVars.clear();
    // Values first, then the code that holds constants, then the types all of
    // them are described by (last first: attributes refer to earlier types).
    FRunStack.Clear();
    FTemporaries.Clear();
    FGlobals.Clear();
    FProcs.clear();
    while (!FTypes.empty()) FTypes.pop_back();
    FLoadedPointerType = nullptr;
    FPointerEntrySize = TKsStack::QuickEntrySize(PointerType());
    FStatus = STATUS_EMPTY;
    FMainProcIndex = -1;
    FCurrentProc = nullptr;
    FPosition = 0;
    FFrameBase = -1;
    FCallDepth = 0;
}

void TKsExec::Reset() {
    if (InRun()) return;
    ResetNow();
}

void TKsExec::ResetGlobals() {
    if (FStatus != STATUS_LOADED || FRunDepth > 0) return;
    ResetGlobalsNow();
}

void TKsExec::ResetGlobalsNow() {
    FRunStack.Clear();
    FTemporaries.Clear();
    for (std::uint32_t i = FGlobals.Count(); i-- > 0;) {
        void* entry = FGlobals.ItemAt(i);
        TKsTypeRec* type = TKsStack::EntryType(entry);
        FinalizeRunValue(TKsStack::EntryValue(entry), type);
        InitRunValue(TKsStack::EntryValue(entry), type);
    }
}

void TKsExec::Pause() {
    if (FStatus == STATUS_RUNNING) FStatus = STATUS_PAUSED;
}

void TKsExec::EndRun() {
    if (FStatus == STATUS_RUNNING) {
        FStatus = STATUS_LOADED;
    } else if (FStatus == STATUS_PAUSED && FRunDepth == 0) {
        FStatus = STATUS_LOADED;
        FRunStack.Clear();
        FTemporaries.Clear();
        FExceptionFrames.clear();
        FCallDepth = 0;
    }
}

// ---------------------------------------------------------------------------
// Loading

bool TKsExec::LoadFailed(TKsException kind, const std::string& param) {
    RaiseRunError(0xFFFFFFFF, 0xFFFFFFFF, kind, param, nullptr);
    ResetNow();
    return false;
}

bool TKsExec::AttributesFailed(TKsException kind) {
    if (kind != erCustomError) return LoadFailed(kind);
    ResetNow();   // a handler refused: it gave its reason itself
    return false;
}

bool TKsExec::LoadByteCode(std::string_view container) {
    if (InRun()) return false;
    ResetNow();
    try {
        TKsByteReader r(container);
        std::uint32_t magic = 0, version = 0, typeCount = 0, procCount = 0, varCount = 0, mainProc = 0, reserved = 0;
        if (!r.U32(magic) || !r.U32(version) || !r.U32(typeCount) || !r.U32(procCount) || !r.U32(varCount) ||
            !r.U32(mainProc) || !r.U32(reserved) || magic != KS_MAGIC || version < KS_MIN_VERSION ||
            version > KS_VERSION)
            return LoadFailed(erInvalidHeader);
        if (!LoadTypes(r, version, typeCount)) return false;
        if (!LoadProcs(r, container, procCount)) return false;
        if (!LoadVars(r, varCount)) return false;
        if (mainProc != KS_NO_MAIN_PROC && mainProc >= FProcs.size()) return LoadFailed(erNoMainProc);
        FMainProcIndex = mainProc == KS_NO_MAIN_PROC ? -1 : static_cast<std::int32_t>(mainProc);
        FLoadedPointerType = FindTypeByBase(BASE_POINTER);
        FPointerEntrySize = TKsStack::QuickEntrySize(PointerType());
        FStatus = STATUS_LOADED;
        return true;
    } catch (const EKsRunError& e) {
        return LoadFailed(e.Kind, e.Param);
    } catch (const std::bad_alloc&) {
        return LoadFailed(erOutOfMemory);
    } catch (const std::exception& e) {
        return LoadFailed(erException, ExceptionMessage(e));
    }
}

bool TKsExec::LoadTypes(TKsByteReader& r, std::uint32_t version, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t kind;
        if (!r.U8(kind)) return LoadFailed(erUnexpectedEof);
        const TKsBaseType base = kind & TYPE_BASE_MASK;
        std::unique_ptr<TKsTypeRec> rec;
        std::uint32_t n = 0;
        switch (base) {
            case BASE_CLASS:
            case BASE_PROC_PTR: {
                std::string text;
                if (!r.Text(text, KS_MAX_SHORT_BODY)) return LoadFailed(erUnexpectedEof);
                if (base == BASE_CLASS) rec = std::make_unique<TKsTypeRec_Class>(this, std::move(text));
                else rec = std::make_unique<TKsTypeRec_ProcPtr>(this, std::move(text));
                break;
            }
            case BASE_INTERFACE: {
                TKsGuid guid;
                if (!r.Bytes(guid.data(), guid.size())) return LoadFailed(erUnexpectedEof);
                rec = std::make_unique<TKsTypeRec_Interface>(this, guid);
                break;
            }
            case BASE_SET:
                if (!r.U32(n)) return LoadFailed(erUnexpectedEof);
                if (n > MAX_SET_BITS) return LoadFailed(ErTypeMismatch);
                rec = std::make_unique<TKsTypeRec_Set>(this, n);
                break;
            case BASE_STATIC_ARRAY:
            case BASE_DYN_ARRAY: {
                if (!r.U32(n)) return LoadFailed(erUnexpectedEof);
                if (n >= i) return LoadFailed(ErTypeMismatch);
                if (base == BASE_DYN_ARRAY) {
                    rec = std::make_unique<TKsTypeRec_Array>(this, FTypes[n].get());
                    break;
                }
                std::uint32_t elements;
                if (!r.U32(elements) || elements > KS_MAX_STATIC_COUNT) return LoadFailed(erUnexpectedEof);
                rec = std::make_unique<TKsTypeRec_StaticArray>(this, FTypes[n].get(), elements);
                break;
            }
            case BASE_RECORD: {
                if (!r.U32(n) || n == 0) return LoadFailed(erUnexpectedEof);
                auto record = std::make_unique<TKsTypeRec_Record>(this);
                for (std::uint32_t f = 0; f < n; ++f) {   // each field index must be there before it counts
                    std::uint32_t field;
                    if (!r.U32(field)) return LoadFailed(erUnexpectedEof);
                    if (field >= i) return LoadFailed(ErOutOfRange);
                    record->AddField(FTypes[field].get());
                }
                rec = std::move(record);
                break;
            }
            default:
                if (!BaseTypeHas(base, BTF_PLAIN)) return LoadFailed(erInvalidType);
                rec = std::make_unique<TKsTypeRec>(this, base);
                break;
        }
        if (kind & TYPE_HAS_EXPORT_NAME) {
            bool tooLong = false;
            std::string name;
            if (!r.Text(name, KS_MAX_NAME_TEXT, &tooLong)) return LoadFailed(tooLong ? erInvalidType : erUnexpectedEof);
            rec->SetExportName(std::move(name));
        }
        rec->CalcSize();
        if (version >= KS_ATTRIBUTES_VERSION) {
            const TKsException kind = LoadAttributes(r, rec->Attributes(), i);
            if (kind != ErNoError) {
                rec.reset();   // its attribute values are described by types about to go
                return AttributesFailed(kind);
            }
        }
        FTypes.push_back(std::move(rec));
    }
    return true;
}

// ErNoError when read; erCustomError when a handler refused (no error of its own).
TKsException TKsExec::LoadAttributes(TKsByteReader& r, TKsRuntimeAttributes& into, std::uint32_t typesKnown) {
    std::uint32_t count;
    if (!r.U32(count)) return ErOutOfRange;
    for (std::uint32_t a = 0; a < count; ++a) {
        std::string name;
        std::uint32_t values;
        if (!r.Text(name, r.Left()) || !r.U32(values)) return ErOutOfRange;
        TKsRuntimeAttribute* attr = into.Add();
        attr->AttribType = name;
        for (std::uint32_t v = 0; v < values; ++v) {
            std::uint32_t typeIndex;
            if (!r.U32(typeIndex) || typeIndex >= typesKnown) return ErOutOfRange;
            TKsTypeRec* type = FTypes[typeIndex].get();
            std::uint32_t size = 0;
            const bool fixed = AttributeValueFixedSize(type->BaseType, size);
            if (!fixed && type->BaseType != BASE_STRING && type->BaseType != BASE_WIDE_STRING &&
                type->BaseType != BASE_SET)
                return erInvalidType;
            void* value = TKsStack::EntryValue(attr->AddValue(type));
            if (fixed) {
                std::uint8_t bytes[10] = {};
                if (!r.Bytes(bytes, size)) return ErOutOfRange;
                if (type->BaseType == BASE_PROC_PTR) {
                    std::uint32_t proc;
                    std::memcpy(&proc, bytes, 4);
                    KsStore(value, TKsProcPtrValue{proc, 0, nullptr, nullptr});
                } else {
                    std::memcpy(value, bytes, size);
                }
            } else if (type->BaseType == BASE_STRING) {
                std::string text;
                if (!r.Text(text, r.Left())) return ErOutOfRange;
                StrSlotSetText<char>(value, text);
            } else if (type->BaseType == BASE_WIDE_STRING) {
                std::uint32_t chars;
                if (!r.U32(chars) || !r.Has(std::uint64_t{chars} * 2)) return ErOutOfRange;
                std::u16string text(chars, u'\0');
                for (auto& c : text) {
                    std::uint16_t unit;
                    r.U16(unit);
                    c = unit;
                }
                StrSlotSetText<char16_t>(value, text);
            } else {
                if (!r.Bytes(value, AsSet(type) ? AsSet(type)->ByteSize : 0)) return ErOutOfRange;
            }
        }
        const std::uint32_t hash = NameHash(name);
        for (std::size_t h = FAttributeHandlers.size(); h-- > 0;) {
            const AttributeHandlerRec rec = FAttributeHandlers[h];
            if (rec.NameHash != hash || rec.Name != name) continue;
            if (!rec.Handler(*this, name, *attr)) return erCustomError;
        }
    }
    return ErNoError;
}

bool TKsExec::LoadProcs(TKsByteReader& r, std::string_view container, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t flags;
        if (!r.U8(flags)) return LoadFailed(erUnexpectedEof);
        std::unique_ptr<TKsProcRec> rec;
        if (flags & PROC_EXTERNAL) {
            auto ext = std::make_unique<TKsExternalProcRec>(this);
            ext->Index = i;
            std::uint8_t length;
            std::string_view name;
            if (!r.U8(length) || !r.View(length, name)) return LoadFailed(erUnexpectedEof);
            ext->Name.assign(name);
            if (flags & PROC_EXPORT) {
                if (!r.Text(ext->Decl, r.Left())) return LoadFailed(erUnexpectedEof);
            }
            if (!ResolveImport(ext->Name, *ext))
                return LoadFailed(erCannotImport, CutAtControlChar(ext->Name.empty() ? ext->Decl : ext->Name));
            rec = std::move(ext);
        } else {
            auto internal = std::make_unique<TKsInternalProcRec>(this);
            internal->Index = i;
            std::uint32_t offset, length;
            if (!r.U32(offset) || !r.U32(length)) return LoadFailed(erUnexpectedEof);
            if (offset >= container.size() || std::uint64_t{offset} + length > container.size() || length == 0)
                return LoadFailed(erUnexpectedEof);
            const auto* code = reinterpret_cast<const std::uint8_t*>(container.data()) + offset;
            internal->Code.assign(code, code + length);
            if (flags & PROC_EXPORT) {
                std::string name;
                if (!r.Text(name, KS_MAX_NAME_TEXT) || !r.Text(internal->ExportDecl, KS_MAX_NAME_TEXT))
                    return LoadFailed(erUnexpectedEof);
                internal->SetExportName(std::move(name));
            }
            rec = std::move(internal);
        }
        if (flags & PROC_ATTRIBUTES) {
            const TKsException kind = LoadAttributes(r, rec->Attributes(), TypeCount());
            if (kind != ErNoError) {
                rec.reset();
                return AttributesFailed(kind);
            }
        }
        FProcs.push_back(std::move(rec));
    }
    return true;
}

bool TKsExec::LoadVars(TKsByteReader& r, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t typeIndex;
        std::uint8_t flags;
        if (!r.U32(typeIndex) || !r.U8(flags)) return LoadFailed(erUnexpectedEof);
        if (typeIndex >= FTypes.size()) return LoadFailed(erInvalidType);
        try {
            FGlobals.Push(FTypes[typeIndex].get());
        } catch (const EKsRunError&) {
            return LoadFailed(erInvalidType);
        }
        if (flags & VAR_EXPORTED) {
            std::string name;
            if (!r.Text(name, KS_MAX_NAME_TEXT)) return LoadFailed(erUnexpectedEof);
            const std::uint32_t hash = NameHash(name);
            FExportedVars.push_back({std::move(name), hash, FGlobals.Count()});
        }
    }
    return true;
}

}  // namespace korvex::ks
