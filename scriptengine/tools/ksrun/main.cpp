// ksrun [--dis] FILE: loads a byte-code container with no host routine bound
// and runs its main procedure.
//
//   load: True | load: False <error text>
//   run: True | run: False <error text>      (after a load)
//   status: N
//   NAME = value                             (each exported global)
//
// --dis prints the disassembly first. Exit status 0 when the run answered
// True, 1 when the load or the run failed, 64 for a bad command line or a
// file that cannot be read.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {
namespace {

std::string Quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string Format(const void* v, const TKsTypeRec* t, int depth = 0) {
    if (!t || depth > 16) return "?";
    switch (t->BaseType) {
        case BASE_U8:
            if (t->ExportName == "BOOLEAN") return KsLoad<std::uint8_t>(v) ? "True" : "False";
            [[fallthrough]];
        case BASE_S8:
        case BASE_U16:
        case BASE_S16:
        case BASE_U32:
        case BASE_S32:
        case BASE_S64: return std::to_string(ReadInt64(v, t));
        case BASE_SINGLE:
        case BASE_DOUBLE:
        case BASE_EXTENDED: return FloatToGeneralText(ReadExtended(v, t), 15);
        case BASE_CURRENCY: return TKsVariant::FromCurrency(KsLoad<std::int64_t>(v)).AsString();
        case BASE_CHAR:
        case BASE_WIDE_CHAR:
        case BASE_STRING:
        case BASE_PCHAR:
        case BASE_WIDE_STRING: return Quote(ReadAnsiText(v, t).GetView());
        case BASE_VARIANT: {
            const TKsVariant var = TKsVariant::Load(v);
            if (var.IsEmpty()) return "Unassigned";
            if (var.IsNull()) return "Null";
            try {
                return var.IsString() ? Quote(var.AsString()) : var.AsString();
            } catch (const Exception&) {
                return "(" + VariantTypeName(var.VarType()) + ")";
            }
        }
        case BASE_RECORD: {
            const auto* r = AsRecord(t);
            std::string out = "(";
            for (std::uint32_t i = 0; r && i < r->FieldCount(); ++i)
                out += (i ? ", " : "") + Format(static_cast<const std::uint8_t*>(v) + r->FieldOffsets[i],
                                                 r->FieldTypes[i], depth + 1);
            return out + ")";
        }
        case BASE_STATIC_ARRAY:
        case BASE_DYN_ARRAY: {
            const auto* a = AsArray(t);
            if (!a) return "?";
            const bool dyn = t->BaseType == BASE_DYN_ARRAY;
            const std::uint32_t n = dyn ? DynArrayLength(v, t) : AsStaticArray(t)->ElementCount;
            const auto* data = dyn ? DynArrayData(v) : static_cast<const std::uint8_t*>(v);
            std::string out = "[";
            for (std::uint32_t i = 0; i < n; ++i)
                out += (i ? ", " : "") + Format(data + std::uint64_t{i} * a->ElementType->Size, a->ElementType, depth + 1);
            return out + "]";
        }
        case BASE_SET: {
            const auto* s = AsSet(t);
            std::string out = "[";
            bool first = true;
            for (std::uint32_t i = 0; s && i < s->BitCount; ++i)
                if (BitTest(i, static_cast<const std::uint8_t*>(v))) {
                    out += (first ? "" : ", ") + std::to_string(i);
                    first = false;
                }
            return out + "]";
        }
        case BASE_PROC_PTR: return "@" + std::to_string(KsLoad<TKsProcPtrValue>(v).ProcNo);
        case BASE_CLASS: return ClassValueObject(v) ? "object" : "nil";
        case BASE_INTERFACE: return IntfSlotGet(v) ? "interface" : "nil";
        case BASE_POINTER: {
            void* target;
            TKsTypeRec* type;
            return PointerTarget(KsLoad<TKsPointerValue>(v), target, type) ? "^" + Format(target, type, depth + 1)
                                                                            : "nil";
        }
        default: return "?";
    }
}

int Main(int argc, char** argv) {
    const bool dis = argc == 3 && std::string(argv[1]) == "--dis";
    const char* file = argc == 2 ? argv[1] : dis ? argv[2] : nullptr;
    if (!file || std::string(file).rfind("--", 0) == 0) {
        std::cerr << "usage: ksrun [--dis] FILE\n";
        return 64;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "ksrun: cannot read " << file << "\n";
        return 64;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string container = bytes.str();
    if (dis) std::cout << KsDisassemble(container);

    TKsExec exec;
    if (!exec.LoadByteCode(container)) {
        std::cout << "load: False " << exec.ErrorText() << "\n";
        return 1;
    }
    std::cout << "load: True\n";
    const bool ok = exec.ExecuteMain();
    std::cout << "run: " << (ok ? "True" : "False " + exec.ErrorText()) << "\n";
    std::cout << "status: " << int(exec.Status()) << "\n";
    for (const TKsExportedVar& v : exec.ExportedVars()) {
        TKsTypeRec* type = nullptr;
        const void* value = exec.GlobalValue(v.VarNo - 1, &type);
        std::cout << v.Name << " = " << Format(value, type) << "\n";
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace korvex::ks

int main(int argc, char** argv) {
    try {
        return korvex::ks::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ksrun: " << e.what() << "\n";
        return 1;
    }
}
