#include "scriptengine/runtime/uKsDisassemble.h"

#include <cstdio>
#include <cstring>

#include "scriptengine/runtime/uKsByteCode.h"
#include "scriptengine/runtime/uKsOpcodes.h"

namespace korvex::ks {

namespace {

std::string Quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "''";
        else if (static_cast<unsigned char>(c) < 32) out += "'#" + std::to_string(static_cast<unsigned char>(c)) + "'";
        else out += c;
    }
    return out + "'";
}

std::string Slot(std::uint32_t number) {
    if (number < VAR_STACK_FIRST) return "G" + std::to_string(number);
    const auto k = static_cast<std::int32_t>(number - VAR_FRAME);
    return k < 0 ? "S" + std::to_string(k) : "S+" + std::to_string(k);
}

class Disassembler {
public:
    Disassembler(std::string_view code, const std::vector<TKsDisasmType>& types) : FReader(code), FTypes(types) {}

    std::string Run() {
        while (FReader.Left() > 0) {
            const std::uint64_t pos = FReader.Position();
            std::string line;
            if (!Instruction(line)) {
                Emit(pos, line + (line.empty() ? "" : " ") + "<truncated>");
                break;
            }
            Emit(pos, line);
        }
        return FOut;
    }

private:
    void Emit(std::uint64_t pos, const std::string& text) {
        char head[16];
        std::snprintf(head, sizeof head, "%5llu  ", static_cast<unsigned long long>(pos));
        FOut += head + text + "\n";
    }

    bool Const(std::uint32_t type, std::string& out) {
        out = "#" + std::to_string(type) + ":";
        if (type >= FTypes.size()) {
            out += "?";
            return true;   // the executor stops here; the rest is not an operand we can read
        }
        std::uint8_t b[10] = {};
        switch (FTypes[type].BaseType) {
            case BASE_U8:
            case BASE_CHAR:
                if (!FReader.Bytes(b, 1)) return false;
                out += std::to_string(b[0]);
                return true;
            case BASE_S8:
                if (!FReader.Bytes(b, 1)) return false;
                out += std::to_string(static_cast<std::int8_t>(b[0]));
                return true;
            case BASE_U16:
            case BASE_WIDE_CHAR:
            case BASE_S16: {
                std::uint16_t v;
                if (!FReader.U16(v)) return false;
                out += FTypes[type].BaseType == BASE_S16 ? std::to_string(static_cast<std::int16_t>(v)) : std::to_string(v);
                return true;
            }
            case BASE_U32:
            case BASE_S32: {
                std::uint32_t v;
                if (!FReader.U32(v)) return false;
                out += FTypes[type].BaseType == BASE_S32 ? std::to_string(static_cast<std::int32_t>(v)) : std::to_string(v);
                return true;
            }
            case BASE_PROC_PTR: {
                std::uint32_t v;
                if (!FReader.U32(v)) return false;
                out += "@" + std::to_string(v);
                return true;
            }
            case BASE_SINGLE: {
                float f;
                if (!FReader.Bytes(&f, 4)) return false;
                char t[48];
                std::snprintf(t, sizeof t, "%.9g", static_cast<double>(f));
                out += t;
                return true;
            }
            case BASE_DOUBLE: {
                double d;
                if (!FReader.Bytes(&d, 8)) return false;
                char t[48];
                std::snprintf(t, sizeof t, "%.17g", d);
                out += t;
                return true;
            }
            case BASE_S64: {
                std::uint64_t v;
                if (!FReader.U64(v)) return false;
                out += std::to_string(static_cast<std::int64_t>(v));
                return true;
            }
            case BASE_EXTENDED: {
                long double e = 0;
                if (!FReader.Bytes(&e, 10)) return false;
                char t[64];
                std::snprintf(t, sizeof t, "%.21Lg", e);
                out += t;
                return true;
            }
            case BASE_STRING:
            case BASE_PCHAR: {
                std::string s;
                if (!FReader.Text(s, FReader.Left())) return false;
                out += Quoted(s);
                return true;
            }
            case BASE_WIDE_STRING: {
                std::uint32_t n;
                if (!FReader.U32(n) || !FReader.Has(std::uint64_t{n} * 2)) return false;
                std::string s;
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint16_t c;
                    FReader.U16(c);
                    s += c < 128 ? static_cast<char>(c) : '?';
                }
                out += "w" + Quoted(s);
                return true;
            }
            case BASE_SET: {
                std::string_view bytes;
                if (!FReader.View(FTypes[type].SetBytes, bytes)) return false;
                out += "$";
                for (unsigned char c : bytes) {
                    char h[3];
                    std::snprintf(h, sizeof h, "%02X", c);
                    out += h;
                }
                return true;
            }
            default: out += "?"; return true;
        }
    }

    bool Operand(std::string& out) {
        std::uint8_t kind;
        std::uint32_t number;
        if (!FReader.U8(kind) || !FReader.U32(number)) return false;
        switch (kind) {
            case OPND_VAR: out = Slot(number); return true;
            case OPND_CONST: return Const(number, out);
            case OPND_ELEM_CONST:
            case OPND_ELEM_VAR: {
                std::uint32_t index;
                if (!FReader.U32(index)) return false;
                out = Slot(number) + "[" + (kind == OPND_ELEM_CONST ? std::to_string(index) : Slot(index)) + "]";
                return true;
            }
            default: out = "?operand" + std::to_string(kind); return true;
        }
    }

    bool Instruction(std::string& line) {
        std::uint8_t op;
        FReader.U8(op);
        const TKsOpcodeInfo* info = OpcodeInfo(op);
        if (!info) {
            line = "?? " + std::to_string(op);
            return true;
        }
        line = std::string(info->Name);
        std::vector<std::string> parts;
        std::size_t jumpPart = std::string::npos;
        std::uint32_t jump = 0;
        std::uint32_t eh[4] = {};
        bool hasEh = false;
        for (char part : info->Layout) {
            std::string text;
            switch (part) {
                case 'o':
                    if (!Operand(text)) return false;
                    break;
                case 'b': {
                    std::uint8_t b;
                    if (!FReader.U8(b)) return false;
                    if (op == OP_CALC) line += " " + (b < std::size(kCalcNames) ? std::string(kCalcNames[b]) : "?" + std::to_string(b));
                    else if (op == OP_COMPARE) line += " " + (b < std::size(kCompareNames) ? std::string(kCompareNames[b]) : "?" + std::to_string(b));
                    else if (op == OP_POP_EH && b < std::size(kEhPartNames)) text = std::string(kEhPartNames[b]);
                    else text = std::to_string(b);
                    break;
                }
                case 'l': {
                    std::uint32_t v;
                    if (!FReader.U32(v)) return false;
                    text = std::to_string(v);
                    break;
                }
                case 'j':
                    if (!FReader.U32(jump)) return false;
                    jumpPart = parts.size();
                    text = "->";
                    break;
                case 'e':
                    for (auto& v : eh)
                        if (!FReader.U32(v)) return false;
                    hasEh = true;
                    break;
                default: break;
            }
            if (!text.empty()) parts.push_back(std::move(text));
        }
        // Targets count from the end of the whole instruction.
        const auto end = static_cast<std::uint32_t>(FReader.Position());
        if (jumpPart != std::string::npos) parts[jumpPart] = "-> " + std::to_string(end + jump);
        if (hasEh) {
            static const char* const names[] = {"finally", "except", "second", "end"};
            for (int i = 0; i < 4; ++i)
                parts.push_back(std::string(names[i]) + " " +
                                (eh[i] == EH_NONE ? std::string("-") : std::to_string(end + eh[i])));
        }
        for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : " ") + parts[i];
        return true;
    }

    TKsByteReader FReader;
    const std::vector<TKsDisasmType>& FTypes;
    std::string FOut;
};

bool SkipAttributes(TKsByteReader& r, const std::vector<TKsDisasmType>& types) {
    std::uint32_t count;
    if (!r.U32(count)) return false;
    for (std::uint32_t a = 0; a < count; ++a) {
        std::string name;
        std::uint32_t values;
        if (!r.Text(name, r.Left()) || !r.U32(values)) return false;
        for (std::uint32_t v = 0; v < values; ++v) {
            std::uint32_t type, size = 0, n;
            if (!r.U32(type) || type >= types.size()) return false;
            const TKsBaseType base = types[type].BaseType;
            if (base == BASE_STRING) {
                if (!r.U32(n)) return false;
                size = n;
            } else if (base == BASE_WIDE_STRING) {
                if (!r.U32(n)) return false;
                size = n * 2;
            } else if (base == BASE_SET) {
                size = types[type].SetBytes;
            } else if (!AttributeValueFixedSize(base, size)) {
                return false;
            }
            std::string_view skip;
            if (!r.View(size, skip)) return false;
        }
    }
    return true;
}

}  // namespace

std::string KsDisassembleCode(std::string_view code, const std::vector<TKsDisasmType>& types) {
    return Disassembler(code, types).Run();
}

std::string KsDisassemble(std::string_view container) {
    TKsByteReader r(container);
    std::uint32_t magic, version, typeCount, procCount, varCount, mainProc, reserved;
    if (!r.U32(magic) || !r.U32(version) || !r.U32(typeCount) || !r.U32(procCount) || !r.U32(varCount) ||
        !r.U32(mainProc) || !r.U32(reserved) || magic != KS_MAGIC)
        return "<bad container>\n";
    std::vector<TKsDisasmType> types;
    const std::string bad = "<bad container>\n";
    for (std::uint32_t i = 0; i < typeCount; ++i) {
        std::uint8_t kind;
        if (!r.U8(kind)) return bad;
        TKsDisasmType t{static_cast<TKsBaseType>(kind & TYPE_BASE_MASK), 0};
        std::uint32_t n;
        std::string text;
        switch (t.BaseType) {
            case BASE_RECORD:
                if (!r.U32(n)) return bad;
                for (std::uint32_t f = 0, field; f < n; ++f)
                    if (!r.U32(field)) return bad;
                break;
            case BASE_DYN_ARRAY:
                if (!r.U32(n)) return bad;
                break;
            case BASE_STATIC_ARRAY:
                if (!r.U32(n) || !r.U32(n)) return bad;
                break;
            case BASE_SET:
                if (!r.U32(n)) return bad;
                t.SetBytes = n / 8 + (n % 8 != 0 ? 1 : 0);
                break;
            case BASE_PROC_PTR:
            case BASE_CLASS:
                if (!r.Text(text, KS_MAX_SHORT_BODY)) return bad;
                break;
            case BASE_INTERFACE: {
                std::string_view guid;
                if (!r.View(16, guid)) return bad;
                break;
            }
            default: break;
        }
        if ((kind & TYPE_HAS_EXPORT_NAME) && !r.Text(text, KS_MAX_NAME_TEXT)) return bad;
        types.push_back(t);
        if (version >= KS_ATTRIBUTES_VERSION && !SkipAttributes(r, types)) return bad;
    }
    std::string out;
    for (std::uint32_t i = 0; i < procCount; ++i) {
        std::uint8_t flags;
        if (!r.U8(flags)) return out + bad;
        if (flags & PROC_EXTERNAL) {
            std::uint8_t length;
            std::string_view name;
            std::string data;
            if (!r.U8(length) || !r.View(length, name)) return out + bad;
            if ((flags & PROC_EXPORT) && !r.Text(data, r.Left())) return out + bad;
            out += "proc " + std::to_string(i) + " import " + std::string(name.empty() ? data : name) + "\n";
        } else {
            std::uint32_t offset, length;
            std::string name, decl;
            if (!r.U32(offset) || !r.U32(length)) return out + bad;
            if ((flags & PROC_EXPORT) && (!r.Text(name, KS_MAX_NAME_TEXT) || !r.Text(decl, KS_MAX_NAME_TEXT)))
                return out + bad;
            out += "proc " + std::to_string(i) + " " + name + "\n";
            if (offset >= container.size() || std::uint64_t{offset} + length > container.size()) return out + bad;
            out += KsDisassembleCode(container.substr(offset, length), types);
        }
        if ((flags & PROC_ATTRIBUTES) && !SkipAttributes(r, types)) return out + bad;
    }
    return out;
}

}  // namespace korvex::ks
