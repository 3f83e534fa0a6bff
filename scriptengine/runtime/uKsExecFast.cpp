// Simple procedures (uKsExecFast.h): the decision, the fast form's run and
// the way back to the run stack.
#include "scriptengine/runtime/uKsExecFast.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {

namespace {

constexpr std::uint32_t kMaxCells = 256;     // cells of one frame at once
constexpr std::uint32_t kMaxParams = 32;     // bits of TKsFastInstr::RefMask
constexpr std::size_t kMaxProcs = 256;       // procedures one decision looks at
constexpr std::size_t kMaxInstrs = 1 << 16;  // instructions of one procedure
// Below this many bytes on the run stack the window's frames, written out
// (at most MAX_ENTRIES entries of at most 48 bytes each), stay far under
// MAX_STACK_BYTES: only the entry limit can be met, and it is counted.
constexpr std::uint64_t kFastStackBytes = std::uint64_t{64} << 20;

bool IsS32(const TKsTypeRec* t) { return t && t->BaseType == BASE_S32; }

enum Role { kReadInt, kWriteInt, kFlagDest, kFlagRead };

using Shape = std::vector<TKsFastCell>;

// An operand the fast form takes, for its role; false for any other.
bool FastOperand(const TKsDecodedOperand& o, const Shape& shape, Role role, TKsFastOperand& out,
                 std::uint32_t& params, std::uint8_t* width = nullptr) {
    if (width) *width = 4;
    if (o.Kind == OPND_CONST) {
        if (role == kWriteInt || role == kFlagDest || !IsS32(o.Type)) return false;
        out = {FAST_ABS, 0, o.Value};
        return true;
    }
    if (o.Kind != OPND_VAR) return false;
    if (o.Loc == LOC_GLOBAL) {
        if (role == kFlagDest || !IsS32(o.Type)) return false;
        out = {FAST_ABS, 0, o.Value};
        return true;
    }
    const auto slot = static_cast<std::int32_t>(o.Var);
    if (slot == 0) return false;   // the return record
    if (slot > 0) {
        const auto k = static_cast<std::uint32_t>(slot - 1);
        if (k >= shape.size() || !shape[k].Type) return false;   // beyond the frame, or a reference cell
        const TKsBaseType b = shape[k].Type->BaseType;
        if (role == kFlagDest ? b != BASE_U8 : role == kFlagRead ? b != BASE_U8 && b != BASE_S32 : b != BASE_S32)
            return false;
        out = {FAST_CELL, k, nullptr};
        if (width) *width = b == BASE_U8 ? 1 : 4;
        return true;
    }
    if (role == kFlagDest) return false;
    const auto j = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
    if (j > kMaxParams) return false;
    params = std::max(params, j);
    out = {FAST_PARAM, j, nullptr};
    return true;
}

bool SameSlot(const TKsDecodedOperand& o, std::uint32_t cell) {
    return o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == cell + 1;
}

std::uint8_t PlainOp(const TKsInstr& in) { return ks::PlainOp(in.Op, in.Sub); }

// The local part of the decision: the shapes of a procedure's frame and its
// fast form, with its call sites left for the callees' decision.
class Builder {
public:
    Builder(TKsDecodedCode& code, TKsFastProc& out) : FCode(code), FOut(out) {}

    bool Build() {
        const auto& order = FCode.Order();
        const std::size_t n = order.size();
        if (n == 0 || n > kMaxInstrs) return false;
        for (std::size_t i = 0; i < n; ++i) FIndex.emplace(order[i]->Pos, static_cast<std::uint32_t>(i));
        FIn.assign(n, {});
        FSeen.assign(n, false);
        FSeen[0] = true;
        std::vector<std::uint32_t> work{0};
        while (!work.empty()) {
            const std::uint32_t i = work.back();
            work.pop_back();
            if (!Step(i, work)) return false;
        }
        return Emit();
    }

private:
    bool FlowTo(std::uint32_t position, const Shape& shape, std::vector<std::uint32_t>& work) {
        const auto it = FIndex.find(position);
        if (it == FIndex.end()) return false;
        const std::uint32_t k = it->second;
        if (!FSeen[k]) {
            FSeen[k] = true;
            FIn[k] = shape;
            work.push_back(k);
            return true;
        }
        return FIn[k] == shape;
    }

    bool Push(Shape& shape, TKsFastCell cell) {
        if (shape.size() >= kMaxCells) return false;
        shape.push_back(cell);
        FOut.MaxDepth = std::max<std::uint32_t>(FOut.MaxDepth, static_cast<std::uint32_t>(shape.size()));
        return true;
    }

    bool Step(std::uint32_t i, std::vector<std::uint32_t>& work) {
        const TKsInstr& in = *FCode.Order()[i];
        Shape shape = FIn[i];
        TKsFastOperand x;
        std::uint32_t& params = FOut.Params;
        auto opnd = [&](std::uint32_t k, Role role) {
            return k < in.NumOperands && FastOperand(in.Opnd[k], shape, role, x, params);
        };
        switch (PlainOp(in)) {
            case OP_PUSH_TYPE: {
                auto* type = static_cast<TKsTypeRec*>(in.ArgRec);
                if (!type || (type->BaseType != BASE_S32 && type->BaseType != BASE_U8)) return false;
                return Push(shape, {type, nullptr}) && FlowTo(in.End, shape, work);
            }
            case OP_PUSH: {
                if (!opnd(0, kReadInt)) return false;
                TKsTypeRec* type = x.Kind == FAST_ABS ? in.Opnd[0].Type : x.Kind == FAST_CELL ? shape[x.Off].Type : nullptr;
                if (!type) return false;   // a parameter's type is the caller's
                return Push(shape, {type, nullptr}) && FlowTo(in.End, shape, work);
            }
            case OP_PUSH_VAR:
                if (in.NumOperands < 1 || in.Opnd[0].Kind == OPND_CONST || !opnd(0, kReadInt)) return false;
                return Push(shape, {nullptr, &in.Opnd[0]}) && FlowTo(in.End, shape, work);
            case OP_POP:
                if (shape.empty()) return false;
                shape.pop_back();
                return FlowTo(in.End, shape, work);
            case OP_POP_JUMP:
            case OP_POP2_JUMP:
                for (int k = in.Op == OP_POP2_JUMP ? 2 : 1; k > 0; --k) {
                    if (shape.empty()) return false;
                    shape.pop_back();
                }
                return FlowTo(in.Target, shape, work);
            case OP_NOP: return FlowTo(in.End, shape, work);
            case OP_ASSIGN: return opnd(0, kWriteInt) && opnd(1, kReadInt) && FlowTo(in.End, shape, work);
            case OP_CALC:
                return in.Sub <= CALC_MOD && opnd(0, kWriteInt) && opnd(1, kReadInt) && FlowTo(in.End, shape, work);
            case OP_INC:
            case OP_DEC: return opnd(0, kWriteInt) && FlowTo(in.End, shape, work);
            case OP_COMPARE:
                return in.Sub <= CMP_EQ && opnd(0, kFlagDest) && opnd(1, kReadInt) && opnd(2, kReadInt) &&
                       FlowTo(in.End, shape, work);
            case OP_SET_FLAG: return opnd(0, kFlagRead) && FlowTo(in.End, shape, work);
            case OP_JUMP: return FlowTo(in.Target, shape, work);
            case OP_JUMP_FLAG: return FlowTo(in.Target, shape, work) && FlowTo(in.End, shape, work);
            case OP_JUMP_TRUE:
            case OP_JUMP_FALSE:
                return opnd(0, kFlagRead) && FlowTo(in.Target, shape, work) && FlowTo(in.End, shape, work);
            case OP_CALL: {
                auto* callee = static_cast<TKsProcRec*>(in.ArgRec);
                if (!callee || !callee->Internal) return false;
                return FlowTo(in.End, shape, work);
            }
            case OP_RETURN: return true;
            default: return false;
        }
    }

    // Instruction i's successor in the fast form: POP and NOP have none of
    // their own.
    std::uint32_t Resolve(std::uint32_t i) const {
        while (FAt[i] < 0) ++i;   // such an instruction always falls through to the next
        return static_cast<std::uint32_t>(FAt[i]);
    }

    bool Emit() {
        const auto& order = FCode.Order();
        const std::size_t n = order.size();
        FAt.assign(n + 1, -1);
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t op = PlainOp(*order[i]);
            if (FSeen[i] && op != OP_POP && op != OP_NOP) FAt[i] = static_cast<std::int32_t>(count++);
        }
        FOut.Code.resize(count);
        std::uint32_t params = FOut.Params;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (FAt[i] < 0) continue;
            const TKsInstr& in = *order[i];
            TKsFastInstr& f = FOut.Code[static_cast<std::size_t>(FAt[i])];
            const Shape& shape = FIn[i];
            f.Slow = order[i];
            f.Depth = static_cast<std::uint32_t>(shape.size());
            f.Shape = static_cast<std::uint32_t>(FOut.Shapes.size());
            FOut.Shapes.insert(FOut.Shapes.end(), shape.begin(), shape.end());
            f.Back = in.Back != 0;
            auto next = [&](std::uint32_t k) { return &FOut.Code[Resolve(k)]; };
            auto target = [&] { return &FOut.Code[Resolve(FIndex.at(in.Target))]; };
            auto opnd = [&](std::uint32_t k, Role role, TKsFastOperand& o, const Shape& s) {
                return FastOperand(in.Opnd[k], s, role, o, params, &f.Width);
            };
            const std::uint8_t op = PlainOp(in);
            const auto cell = f.Depth;
            Shape after = shape;
            switch (op) {
                case OP_PUSH_TYPE: {
                    auto* type = static_cast<TKsTypeRec*>(in.ArgRec);
                    after.push_back({type, nullptr});
                    f.Op = FOP_PUSH;
                    f.Cell = cell;
                    f.Next = next(i + 1);
                    const TKsInstr* a = i + 1 < n && FSeen[i + 1] ? order[i + 1] : nullptr;
                    if (type->BaseType == BASE_S32 && a && PlainOp(*a) == OP_ASSIGN && SameSlot(a->Opnd[0], cell) &&
                        !SameSlot(a->Opnd[1], cell)) {
                        FastOperand(a->Opnd[1], after, kReadInt, f.A, params);
                        f.Op = FOP_PUSH_SET;
                        f.Next = next(i + 2);
                        const TKsInstr* c = i + 2 < n && FSeen[i + 2] ? order[i + 2] : nullptr;
                        if (c && PlainOp(*c) == OP_CALC && c->Sub <= CALC_MUL && SameSlot(c->Opnd[0], cell)) {
                            FastOperand(c->Opnd[1], after, kReadInt, f.B, params);
                            f.Op = FOP_PUSH_CALC;
                            f.Sub = c->Sub;
                            f.Next = next(i + 3);
                        }
                    } else if (type->BaseType == BASE_U8 && i + 4 < n && FSeen[i + 4]) {
                        // A condition: the flag is never looked at once popped.
                        const TKsInstr& cmp = *order[i + 1];
                        const TKsInstr& set = *order[i + 2];
                        const TKsInstr& pop = *order[i + 3];
                        const TKsInstr& jump = *order[i + 4];
                        if (PlainOp(cmp) == OP_COMPARE && SameSlot(cmp.Opnd[0], cell) && !SameSlot(cmp.Opnd[1], cell) &&
                            !SameSlot(cmp.Opnd[2], cell) && set.Op == OP_SET_FLAG && SameSlot(set.Opnd[0], cell) &&
                            pop.Op == OP_POP && jump.Op == OP_JUMP_FLAG && !jump.Back) {
                            FastOperand(cmp.Opnd[1], after, kReadInt, f.B, params);
                            FastOperand(cmp.Opnd[2], after, kReadInt, f.C, params);
                            f.Op = FOP_CMP_BRANCH;
                            f.Mask = cmp.CompareMask;
                            f.Sub = set.Sub;
                            f.Next = next(i + 5);
                            f.Jump = &FOut.Code[Resolve(FIndex.at(jump.Target))];
                        }
                    }
                    break;
                }
                case OP_PUSH:
                    opnd(0, kReadInt, f.A, shape);
                    f.Op = FOP_PUSH_COPY;
                    f.Cell = cell;
                    f.Next = next(i + 1);
                    break;
                case OP_PUSH_VAR:
                    opnd(0, kReadInt, f.A, shape);
                    f.Op = FOP_PUSH_REF;
                    f.Cell = cell;
                    f.Next = next(i + 1);
                    break;
                case OP_POP_JUMP:
                case OP_POP2_JUMP:
                case OP_JUMP:
                    f.Op = FOP_JUMP;
                    f.Jump = target();
                    break;
                case OP_JUMP_FLAG:
                    f.Op = FOP_JUMP_FLAG;
                    f.Jump = target();
                    f.Next = next(i + 1);
                    break;
                case OP_JUMP_TRUE:
                case OP_JUMP_FALSE:
                    opnd(0, kFlagRead, f.A, shape);
                    f.Op = op == OP_JUMP_TRUE ? FOP_JUMP_TRUE : FOP_JUMP_FALSE;
                    f.Jump = target();
                    f.Next = next(i + 1);
                    break;
                case OP_ASSIGN:
                case OP_CALC:
                    opnd(0, kWriteInt, f.A, shape);
                    opnd(1, kReadInt, f.B, shape);
                    f.Op = op == OP_ASSIGN ? FOP_ASSIGN : FOP_CALC;
                    f.Sub = in.Sub;
                    f.Next = next(i + 1);
                    if (op == OP_ASSIGN && i + 1 < n && FSeen[i + 1]) {
                        // "x := a + b": the value stays in hand between the two.
                        const TKsInstr& c = *order[i + 1];
                        const TKsDecodedOperand& d = in.Opnd[0];
                        const TKsDecodedOperand& e = c.Opnd[0];
                        if (PlainOp(c) == OP_CALC && c.Sub <= CALC_MUL && e.Kind == d.Kind && e.Loc == d.Loc &&
                            e.Var == d.Var && e.Value == d.Value) {
                            FastOperand(c.Opnd[1], shape, kReadInt, f.C, params);
                            f.Op = FOP_ASSIGN_CALC;
                            f.Sub = c.Sub;
                            f.Next = next(i + 2);
                        }
                    }
                    break;
                case OP_INC:
                case OP_DEC:
                    opnd(0, kWriteInt, f.A, shape);
                    f.Op = FOP_INC;
                    f.Sub = op == OP_INC ? 1 : 0;
                    f.Next = next(i + 1);
                    break;
                case OP_COMPARE:
                    opnd(0, kFlagDest, f.A, shape);
                    opnd(1, kReadInt, f.B, shape);
                    opnd(2, kReadInt, f.C, shape);
                    f.Op = FOP_COMPARE;
                    f.Mask = in.CompareMask;
                    f.Next = next(i + 1);
                    break;
                case OP_SET_FLAG:
                    opnd(0, kFlagRead, f.A, shape);
                    f.Op = FOP_SET_FLAG;
                    f.Sub = in.Sub;
                    f.Next = next(i + 1);
                    break;
                case OP_CALL:
                    f.Op = FOP_CALL;
                    f.Next = next(i + 1);
                    FOut.Sites.push_back({static_cast<std::uint32_t>(FAt[i]), static_cast<TKsProcRec*>(in.ArgRec)});
                    break;
                default:   // OP_RETURN
                    f.Op = FOP_RETURN;
                    break;
            }
        }
        FOut.Params = params;
        return true;
    }

    TKsDecodedCode& FCode;
    TKsFastProc& FOut;
    std::unordered_map<std::uint32_t, std::uint32_t> FIndex;   // position -> index in Order
    std::vector<Shape> FIn;                                    // the shape before each instruction
    std::vector<bool> FSeen;
    std::vector<std::int32_t> FAt;                             // index in Order -> fast instruction
};

TKsDecodedCode* DecodedOf(TKsProcRec* proc) {
    return proc && proc->Internal ? static_cast<TKsInternalProcRec*>(proc)->Decoded.get() : nullptr;
}

}  // namespace

bool TKsExec::ProcIsSimple(std::uint32_t procNo) const {
    const TKsDecodedCode* code = DecodedOf(ProcRecordAt(procNo));
    return code && code->FastState == TKsDecodedCode::FAST_SIMPLE;
}

// Every procedure this one may reach is looked at together (recursion is
// the common case): those whose own code qualifies and whose every call site
// passes its callee what the callee reads (LongInt values or references to
// them) are simple, all others are not.
bool TKsExec::FastDecide(TKsProcRec* root) {
    TKsDecodedCode* rootCode = DecodedOf(root);
    if (!rootCode) return false;
    if (rootCode->FastState != TKsDecodedCode::FAST_UNKNOWN) return rootCode->FastState == TKsDecodedCode::FAST_SIMPLE;
    try {
        std::vector<TKsProcRec*> procs{root};
        std::vector<std::unique_ptr<TKsFastProc>> built;
        std::unordered_map<TKsProcRec*, std::size_t> index{{root, 0}};
        bool tooMany = false;
        for (std::size_t k = 0; k < procs.size(); ++k) {
            TKsProcRec* p = procs[k];
            if (!InstrAt(p, 0)) return false;
            TKsDecodedCode* code = DecodedOf(p);
            std::unique_ptr<TKsFastProc> fast;
            if (code->FastState == TKsDecodedCode::FAST_UNKNOWN &&
                static_cast<std::int32_t>(p->Index) != FMainProcIndex) {
                fast = std::make_unique<TKsFastProc>();
                fast->Proc = p;
                if (!Builder(*code, *fast).Build()) fast.reset();
            }
            if (fast) {
                for (const auto& site : fast->Sites) {
                    if (index.emplace(site.Callee, procs.size()).second) procs.push_back(site.Callee);
                }
            }
            built.push_back(std::move(fast));
            if (procs.size() > kMaxProcs) {
                tooMany = true;
                break;
            }
        }
        if (tooMany) {
            rootCode->FastState = TKsDecodedCode::FAST_NOT;
            return false;
        }
        // Whether procs[k] is (still) a candidate, and its form.
        auto form = [&](std::size_t k) -> TKsFastProc* {
            if (built[k]) return built[k].get();
            TKsDecodedCode* code = DecodedOf(procs[k]);
            return code->FastState == TKsDecodedCode::FAST_SIMPLE ? code->Fast.get() : nullptr;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < procs.size(); ++k) {
                if (!built[k]) continue;
                for (const auto& site : built[k]->Sites) {
                    TKsFastProc* callee = form(index.at(site.Callee));
                    const TKsFastInstr& call = built[k]->Code[site.Instr];
                    bool ok = callee && call.Depth >= callee->Params;
                    for (std::uint32_t j = 1; ok && j <= (callee ? callee->Params : 0); ++j) {
                        const TKsFastCell& c = built[k]->Shapes[call.Shape + call.Depth - j];
                        ok = !c.Type || c.Type->BaseType == BASE_S32;
                    }
                    if (!ok) {
                        built[k].reset();
                        changed = true;
                        break;
                    }
                }
            }
        }
        for (std::size_t k = 0; k < procs.size(); ++k) {
            TKsDecodedCode* code = DecodedOf(procs[k]);
            if (code->FastState != TKsDecodedCode::FAST_UNKNOWN) continue;
            if (!built[k]) {
                code->FastState = TKsDecodedCode::FAST_NOT;
                continue;
            }
            TKsFastProc& f = *built[k];
            for (const auto& site : f.Sites) {
                TKsFastInstr& call = f.Code[site.Instr];
                call.Callee = form(index.at(site.Callee));
                call.RefMask = 0;
                for (std::uint32_t j = 1; j <= call.Callee->Params; ++j)
                    if (!f.Shapes[call.Shape + call.Depth - j].Type) call.RefMask |= 1u << (j - 1);
            }
        }
        for (std::size_t k = 0; k < procs.size(); ++k) {
            if (!built[k]) continue;
            TKsDecodedCode* code = DecodedOf(procs[k]);
            code->Fast = std::move(built[k]);
            code->FastState = TKsDecodedCode::FAST_SIMPLE;
        }
    } catch (const std::bad_alloc&) {
        // Without the storage to decide, the procedure runs as any other.
        rootCode->FastState = TKsDecodedCode::FAST_NOT;
        return false;
    }
    return rootCode->FastState == TKsDecodedCode::FAST_SIMPLE;
}

bool TKsExec::FastWindowReady() {
    if (FFast && !FFast->Chunks.empty() && FFast->Capacity != 0) return true;
    try {
        if (!FFast) FFast = std::make_unique<TKsFastWindow>();
        if (FFast->Chunks.empty()) FFast->Chunks.push_back(std::make_unique<std::uint64_t[]>(TKsFastWindow::CHUNK_CELLS));
    } catch (const std::bad_alloc&) {
        return false;   // runs as any other
    }
    return FFast->Capacity != 0 || FFast->Grow();
}

namespace {

// The address of the LongInt a parameter entry is or refers to (a live
// reference that owns nothing), else none.
void* FastParam(void* entry) {
    const TKsTypeRec* type = TKsStack::EntryType(entry);
    void* addr = TKsStack::EntryValue(entry);
    if (type->BaseType == BASE_S32) return addr;
    if (type->BaseType != BASE_POINTER) return nullptr;
    TKsLiveTarget t;
    if (!LiveTarget(addr, t) || t.Owned || !IsS32(t.Type) || (t.Origin != KS_ORIGIN_STATIC && t.Origin != KS_ORIGIN_STACK))
        return nullptr;
    return t.Target;
}

}  // namespace

// The entry at the first instruction, with the frame as a call leaves it:
// the parameters must be LongInt entries or live references to LongInt
// values, and the frame must not come near the entry limit; otherwise the
// procedure runs as any other.
TKsInstr* TKsExec::EnterFast(TKsInstr& first) {
    TKsDecodedCode* code = DecodedOf(FCurrentProc);
    TKsFastProc* proc = code ? code->Fast.get() : nullptr;
    if (!proc || FFrameBase < 0) return &first;
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    if (FRunStack.Count() != base + 1 || base < proc->Params ||
        std::uint64_t{base} + 1 + proc->MaxDepth > TKsStack::MAX_ENTRIES || FRunStack.Length() > kFastStackBytes ||
        !FastWindowReady())
        return &first;
    std::uint64_t* const chunk = FFast->Chunks[0].get();
    std::uint64_t* const fp = chunk + proc->Params;
    for (std::uint32_t j = 1; j <= proc->Params; ++j) {
        void* addr = FastParam(FRunStack.ItemAt(base - j));
        if (!addr) return &first;
        KsStore(fp - j, reinterpret_cast<std::uintptr_t>(addr));
    }
    FFast->Frames[0] = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, base, 0, nullptr, nullptr};
    FFast->Count = 1;
    return RunFast(nullptr, nullptr, nullptr, nullptr);
}

// A simple function called from the ordinary loop (OP_PUSH_VAR of the
// LongInt result, OP_CALL, the pops of the arguments and the reference),
// with a step left and below the call-depth limit: the window's first frame
// stands for the reference and the return record, which go to the run stack
// only if the fast form hands over. With args (an XOP_ARGS_CALL), the
// arguments' values are given and stand in the window's first cells, for
// entries that were never pushed. The instruction after the pops; the one
// FastToRunStack answers; or none, with nothing done, where the ordinary
// call must run.
TKsInstr* TKsExec::CallFast(TKsInstr& pushVar, void* result, const TKsInstr* args, const std::uint32_t* values) {
    if ((!FFast || FFast->Capacity == 0) && !FastWindowReady()) return nullptr;
    return RunFast(&pushVar, result, args, values);
}

// Storage for a frame of that many cells after the frame that ends at end:
// the next chunk. False (nothing changed) when it cannot be had.
bool TKsExec::FastChunkAfter(std::uint32_t& chunk, std::uint64_t*& start, std::uint64_t*& end, std::uint32_t cells) {
    if (cells > TKsFastWindow::CHUNK_CELLS) return false;
    const std::uint32_t next = chunk + 1;
    try {
        if (next == FFast->Chunks.size())
            FFast->Chunks.push_back(std::make_unique<std::uint64_t[]>(TKsFastWindow::CHUNK_CELLS));
    } catch (const std::bad_alloc&) {
        return false;
    }
    chunk = next;
    start = FFast->Chunks[next].get();
    end = start + TKsFastWindow::CHUNK_CELLS;
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// The fast form's loop. It never reports an error itself: where it cannot go
// on, FastToRunStack hands the instruction to the ordinary loop. Entered by
// EnterFast (pushVar none: the first frame is set up) or for CallFast.
TKsInstr* TKsExec::RunFast(TKsInstr* pushVar, void* result, const TKsInstr* argsAt, const std::uint32_t* values) {
    static void* const labels[] = {
        &&f_push,       &&f_push_set,  &&f_push_calc,  &&f_push_copy, &&f_push_ref,  &&f_assign,
        &&f_calc,       &&f_assign_calc, &&f_inc,       &&f_compare,    &&f_cmp_branch, &&f_set_flag, &&f_jump_flag,
        &&f_jump,       &&f_jump_true, &&f_jump_false, &&f_call,       &&f_return,
    };
    static_assert(sizeof labels / sizeof labels[0] == FOP_RETURN + 1);
    TKsFastWindow& w = *FFast;
    TKsFastFrame* frame = w.Frames.get();
    if (pushVar) {
        const TKsInstr& call = *pushVar->Link;
        // The callee's form and the pops after the call (their count and what
        // follows them), found once per call site: kept in this instruction's
        // ArgRec, Count and Link2 (which an OP_PUSH_VAR has no use for).
        if (!pushVar->Link2) {
            pushVar->ArgRec = DecodedOf(static_cast<TKsProcRec*>(call.ArgRec))->Fast.get();
            const TKsInstr* after = call.Next;
            const std::uint32_t pops = after->Fast == XOP_POPN ? after->Count : after->Fast == OP_POP ? 1 : 0;
            if (pops == 0) return nullptr;
            pushVar->Count = static_cast<std::uint8_t>(pops);
            pushVar->Link2 = pops > 1 ? after->Link : after->Next;
        }
        TKsFastProc* const proc = static_cast<TKsFastProc*>(pushVar->ArgRec);
        const std::uint32_t args = pushVar->Count - 1u;
        const std::uint32_t count = FRunStack.Count();
        const std::uint32_t params = proc->Params;
        if (argsAt) {
            // The arguments' cells first, then the parameters' addresses; the
            // callee reads no entry of the caller's.
            const std::uint32_t window = argsAt->Sub;
            if (window != args || params > window + 1 ||
                std::uint64_t{count} + window + 2 + proc->MaxDepth > TKsStack::MAX_ENTRIES ||
                FRunStack.Length() > kFastStackBytes ||
                std::uint64_t{window} + params + proc->MaxDepth > TKsFastWindow::CHUNK_CELLS)
                return nullptr;
            std::uint64_t* const chunk = w.Chunks[0].get();
            for (std::uint32_t j = 0; j < window; ++j) chunk[j] = values[j];
            std::uint64_t* const fp = chunk + window + params;
            if (params) KsStore(fp - 1, reinterpret_cast<std::uintptr_t>(result));
            for (std::uint32_t j = 2; j <= params; ++j)
                KsStore(fp - j, reinterpret_cast<std::uintptr_t>(chunk + (window - (j - 1))));
            --FStepsLeft;   // the call's step (the caller saw one left)
            ++FCallDepth;
            *frame = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, count + window + 1, 0, pushVar, argsAt};
            w.Count = 1;
        } else {
            if (args >= count || params > count + 1 ||
                std::uint64_t{count} + 2 + proc->MaxDepth > TKsStack::MAX_ENTRIES ||
                FRunStack.Length() > kFastStackBytes)
                return nullptr;
            std::uint64_t* const chunk = w.Chunks[0].get();
            std::uint64_t* const fp = chunk + params;
            if (params) KsStore(fp - 1, reinterpret_cast<std::uintptr_t>(result));
            // The arguments the callee reads, then what the pops would drop at once.
            for (std::uint32_t j = 2; j <= params; ++j) {
                void* entry = FRunStack.ItemAt(count - (j - 1));
                void* addr = TKsStack::EntryValue(entry);
                if (TKsStack::EntryType(entry)->BaseType != BASE_S32 && !(addr = FastParam(entry))) return nullptr;
                KsStore(fp - j, reinterpret_cast<std::uintptr_t>(addr));
            }
            for (std::uint32_t k = std::max(params, 1u); k <= args; ++k) {
                const TKsTypeRec* type = TKsStack::EntryType(FRunStack.ItemAt(count - k));
                if (type->Managed() || type->BaseType == BASE_RETURN) return nullptr;
            }
            --FStepsLeft;   // the call's step (the caller saw one left)
            ++FCallDepth;
            *frame = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, count + 1, 0, pushVar, nullptr};
            w.Count = 1;
        }
    }
    std::uint64_t* fp = frame->Fp;
    const TKsFastInstr* ip = frame->Proc->Code.data();

#define KF_DISPATCH() goto* labels[ip->Op]
#define KF_NEXT()      \
    do {               \
        ip = ip->Next; \
        KF_DISPATCH(); \
    } while (0)
// The address of an operand's LongInt (or Boolean) value.
#define KF_ADDR(o)                                                                          \
    ((o).Kind == FAST_ABS    ? (o).Ptr                                                     \
     : (o).Kind == FAST_CELL ? static_cast<void*>(fp + (o).Off)                            \
                             : reinterpret_cast<void*>(KsLoad<std::uintptr_t>(fp - (o).Off)))
#define KF_INT(o) KsLoad<std::uint32_t>(KF_ADDR(o))
// A jump to its own or an earlier position takes a step; with none left the
// ordinary loop takes it (and reports the limit).
#define KF_JUMP()                               \
    do {                                        \
        if (ip->Back) {                         \
            if (FStepsLeft == 0) goto to_stack; \
            --FStepsLeft;                       \
        }                                       \
        ip = ip->Jump;                          \
        KF_DISPATCH();                          \
    } while (0)

    KF_DISPATCH();

f_push:
    fp[ip->Cell] = 0;
    KF_NEXT();

f_push_set:
    fp[ip->Cell] = KF_INT(ip->A);
    KF_NEXT();

f_push_calc: {
    const std::uint32_t x = KF_INT(ip->A);
    fp[ip->Cell] = x;   // the other operand may be this very cell
    const std::uint32_t y = KF_INT(ip->B);
    fp[ip->Cell] = ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y;
    KF_NEXT();
}

f_push_copy:
    fp[ip->Cell] = KF_INT(ip->A);
    KF_NEXT();

f_push_ref:
    fp[ip->Cell] = reinterpret_cast<std::uintptr_t>(KF_ADDR(ip->A));
    KF_NEXT();

f_assign:
    KsStore(KF_ADDR(ip->A), KF_INT(ip->B));
    KF_NEXT();

f_calc: {
    void* const a = KF_ADDR(ip->A);
    const std::uint32_t x = KsLoad<std::uint32_t>(a);
    const std::uint32_t y = KF_INT(ip->B);
    std::uint32_t r;
    switch (ip->Sub) {
        case CALC_ADD: r = x + y; break;
        case CALC_SUB: r = x - y; break;
        case CALC_MUL: r = x * y; break;
        default: {
            // Division by 0 and the one quotient that overflows: the general rules.
            const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
            if (!PlainDivision(sx, sy)) goto to_stack;
            r = static_cast<std::uint32_t>(ip->Sub == CALC_DIV ? sx / sy : sx % sy);
            break;
        }
    }
    KsStore(a, r);
    KF_NEXT();
}

f_assign_calc: {
    void* const a = KF_ADDR(ip->A);
    const std::uint32_t x = KF_INT(ip->B);
    KsStore(a, x);
    const std::uint32_t y = KF_INT(ip->C);   // it may be A itself
    KsStore(a, ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y);
    KF_NEXT();
}

f_inc: {
    void* const a = KF_ADDR(ip->A);
    KsStore(a, KsLoad<std::uint32_t>(a) + (ip->Sub ? 1u : 0xFFFFFFFFu));
    KF_NEXT();
}

f_compare: {
    const auto x = static_cast<std::int32_t>(KF_INT(ip->B));
    const auto y = static_cast<std::int32_t>(KF_INT(ip->C));
    KsStore<std::uint8_t>(KF_ADDR(ip->A), (ip->Mask >> ((x > y) - (x < y) + 1)) & 1);
    KF_NEXT();
}

f_cmp_branch: {
    const auto x = static_cast<std::int32_t>(KF_INT(ip->B));
    const auto y = static_cast<std::int32_t>(KF_INT(ip->C));
    const bool r = (ip->Mask >> ((x > y) - (x < y) + 1)) & 1;
    FConditionFlag = r != (ip->Sub != 0);
    if (FConditionFlag) {
        ip = ip->Jump;   // forward (a fused condition never jumps back)
        KF_DISPATCH();
    }
    KF_NEXT();
}

f_set_flag: {
    void* const a = KF_ADDR(ip->A);
    const bool v = ip->Width == 1 ? KsLoad<std::uint8_t>(a) != 0 : KsLoad<std::uint32_t>(a) != 0;
    FConditionFlag = v != (ip->Sub != 0);
    KF_NEXT();
}

f_jump_flag:
    if (FConditionFlag) KF_JUMP();
    KF_NEXT();

f_jump:
    KF_JUMP();

f_jump_true:
f_jump_false: {
    void* const a = KF_ADDR(ip->A);
    const bool v = ip->Width == 1 ? KsLoad<std::uint8_t>(a) != 0 : KsLoad<std::uint32_t>(a) != 0;
    if (v == (ip->Op == FOP_JUMP_TRUE)) KF_JUMP();
    KF_NEXT();
}

f_call: {
    TKsFastProc* const callee = ip->Callee;
    // The checks of a call, in the order the ordinary loop makes them; it
    // makes the call itself when one would stop it.
    if (FStepsLeft == 0 || FCallDepth >= MAX_CALL_DEPTH) goto to_stack;
    const std::uint32_t base = frame->Base + 1 + ip->Depth;
    if (std::uint64_t{base} + 1 + callee->MaxDepth > TKsStack::MAX_ENTRIES) goto to_stack;
    std::uint32_t chunk = frame->Chunk;
    std::uint64_t* start = fp + frame->Proc->MaxDepth;
    std::uint64_t* end = frame->End;
    const std::uint32_t cells = callee->Params + callee->MaxDepth;
    if (static_cast<std::size_t>(end - start) < cells && !FastChunkAfter(chunk, start, end, cells)) goto to_stack;
    if (w.Count == w.Capacity) {
        if (!w.Grow()) goto to_stack;
        frame = &w.Frames[w.Count - 1];
    }
    std::uint64_t* const nfp = start + callee->Params;
    const std::uint64_t* const top = fp + ip->Depth;
    for (std::uint32_t j = 1, mask = ip->RefMask; j <= callee->Params; ++j, mask >>= 1)
        nfp[-static_cast<std::ptrdiff_t>(j)] = mask & 1 ? top[-static_cast<std::ptrdiff_t>(j)]
                                                        : reinterpret_cast<std::uintptr_t>(top - j);
    --FStepsLeft;
    ++FCallDepth;
    frame = &w.Frames[w.Count++];
    *frame = {ip, nfp, end, callee, base, chunk, nullptr, nullptr};
    fp = nfp;
    ip = callee->Code.data();
    KF_DISPATCH();
}

f_return:
    if (w.Count == 1) {
        // The first frame's return is the ordinary one (its frame is on the
        // run stack), or CallFast's: the pops after the call done at once.
        w.Count = 0;
        if (!pushVar) return ip->Slow;
        --FCallDepth;
        if (const std::uint32_t args = pushVar->Count - 1u; args && !frame->Args)
            FRunStack.DropTo(frame->Base - 1 - args);
        return pushVar->Link2;
    }
    ip = frame->Call->Next;
    --w.Count;
    --FCallDepth;
    --frame;
    fp = frame->Fp;
    KF_DISPATCH();

to_stack:
    return FastToRunStack(ip);

#undef KF_DISPATCH
#undef KF_NEXT
#undef KF_ADDR
#undef KF_INT
#undef KF_JUMP
}

#pragma GCC diagnostic pop

// Writes the window's frames to the run stack as the entries the byte code
// would have pushed (values, references made as OP_PUSH_VAR makes them,
// return records), and answers the decoded instruction at the position the
// innermost frame had reached, with the state the ordinary loop needs there.
TKsInstr* TKsExec::FastToRunStack(const TKsFastInstr* at) {
    TKsFastFrame* const frames = FFast->Frames.get();
    const std::size_t n = FFast->Count;
    auto base = static_cast<std::uint32_t>(FFrameBase);
    if (const TKsInstr* pushVar = frames[0].PushVar) {
        // CallFast's frame, as the ordinary call pushes it: an
        // XOP_ARGS_CALL's arguments first, from their cells as the callee
        // left them (their count is the first push's: a later push's Sub is
        // its own), then the reference and the return record.
        const TKsInstr* push = frames[0].Args;
        const std::uint32_t args = push ? push->Sub : 0;
        for (std::uint32_t j = 0; j < args; ++j) {
            std::memcpy(TKsStack::EntryValue(FRunStack.Push(static_cast<TKsTypeRec*>(push->ArgRec))),
                        FFast->Chunks[0].get() + j, 4);
            push = push->Link->Next;
        }
        const TKsDecodedOperand& o = pushVar->Opnd[0];
        void* pv = TKsStack::EntryValue(FRunStack.Push(PointerType()));
        if (o.Loc == LOC_GLOBAL) {
            StorePlainReference(pv, o.Value, o.Type, KS_ORIGIN_STATIC);
        } else {
            const std::uint32_t index = base + o.Var;
            void* target = FRunStack.ItemAt(index);
            if (TKsStack::EntryType(target)->BaseType == BASE_POINTER)
                std::memcpy(pv, TKsStack::EntryValue(target), sizeof(TKsPointerValue));
            else
                StorePlainReference(pv, TKsStack::EntryValue(target), TKsStack::EntryType(target), KS_ORIGIN_STACK,
                                    {&FRunStack, index, FRunStack.SerialAt(index)});
        }
        KsStore(TKsStack::EntryValue(FRunStack.Push(FReturnType.get())),
                TKsReturnRecord{FCurrentProc, pushVar->Link->End, FFrameBase});
        base = FRunStack.Count() - 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const TKsFastFrame& f = frames[i];
        const TKsFastInstr* point = i + 1 < n ? frames[i + 1].Call : at;
        if (i > 0) {
            void* entry = FRunStack.Push(FReturnType.get());
            KsStore(TKsStack::EntryValue(entry), TKsReturnRecord{frames[i - 1].Proc->Proc, f.Call->Slow->End,
                                                                 static_cast<std::int32_t>(base)});
            base = FRunStack.Count() - 1;
        }
        for (std::uint32_t c = 0; c < point->Depth; ++c) {
            const TKsFastCell& cell = f.Proc->Shapes[point->Shape + c];
            if (cell.Type) {
                void* entry = FRunStack.Push(cell.Type);
                std::memcpy(TKsStack::EntryValue(entry), f.Fp + c, cell.Type->BaseType == BASE_U8 ? 1 : 4);
                continue;
            }
            const TKsDecodedOperand& o = *cell.Ref;
            void* entry = FRunStack.Push(PointerType());
            void* pv = TKsStack::EntryValue(entry);
            if (o.Loc == LOC_GLOBAL) {
                StorePlainReference(pv, o.Value, o.Type, KS_ORIGIN_STATIC);
                continue;
            }
            const std::uint32_t index = base + o.Var;
            void* target = FRunStack.ItemAt(index);
            if (TKsStack::EntryType(target)->BaseType == BASE_POINTER)   // a reference passed on
                std::memcpy(pv, TKsStack::EntryValue(target), sizeof(TKsPointerValue));
            else
                StorePlainReference(pv, TKsStack::EntryValue(target), TKsStack::EntryType(target), KS_ORIGIN_STACK,
                                    {&FRunStack, index, FRunStack.SerialAt(index)});
        }
    }
    FFrameBase = static_cast<std::int32_t>(base);
    FCurrentProc = frames[n - 1].Proc->Proc;
    FPosition = at->Slow->Pos;
    FFast->Count = 0;
    return at->Slow;
}

}  // namespace korvex::ks
