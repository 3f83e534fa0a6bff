#include "scriptengine/runtime/uKsByteCode.h"

#include <cstring>

namespace korvex::ks {

namespace {

void PutU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PatchU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, std::string_view text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

[[noreturn]] void Refuse(const std::string& what) { throw EKsByteCodeError("byte code: " + what); }

std::uint32_t Count32(std::size_t n, const char* what) {
    if (n > 0xFFFFFFFEu) Refuse(std::string("too many ") + what);
    return static_cast<std::uint32_t>(n);
}

bool LoadableBody(TKsBaseType base) {
    switch (base) {
        case BASE_RECORD:
        case BASE_DYN_ARRAY:
        case BASE_STATIC_ARRAY:
        case BASE_SET:
        case BASE_PROC_PTR:
        case BASE_CLASS:
        case BASE_INTERFACE: return true;
        default: return BaseTypeHas(base, BTF_PLAIN);
    }
}

// Checks one attribute value's bytes against its type; typesKnown is how many
// types the loader holds when it reads the block.
void CheckAttributeValue(const TKsByteCodeDesc& desc, std::string_view value, std::uint32_t typesKnown,
                         const std::string& where) {
    TKsByteReader r(value);
    std::uint32_t typeIndex;
    if (!r.U32(typeIndex)) Refuse(where + ": attribute value without a type index");
    if (typeIndex >= typesKnown) Refuse(where + ": attribute value of a type not yet defined");
    const TKsBcType& type = desc.Types[typeIndex];
    std::uint32_t size = 0;
    if (type.BaseType == BASE_SET) {
        size = type.BitCount / 8 + (type.BitCount % 8 != 0 ? 1 : 0);
    } else if (type.BaseType == BASE_STRING) {
        std::uint32_t n;
        if (!r.U32(n)) Refuse(where + ": attribute string without a length");
        size = n;
    } else if (type.BaseType == BASE_WIDE_STRING) {
        std::uint32_t n;
        if (!r.U32(n)) Refuse(where + ": attribute wide string without a length");
        if (n > 0x7FFFFFFF) Refuse(where + ": attribute wide string too long");
        size = n * 2;
    } else if (!AttributeValueFixedSize(type.BaseType, size)) {
        Refuse(where + ": attribute value of " + BaseTypeName(type.BaseType));
    }
    if (r.Left() != size) Refuse(where + ": attribute value bytes do not fit its type");
}

void PutAttributes(std::string& out, const TKsByteCodeDesc& desc, const std::vector<TKsBcAttribute>& attrs,
                   std::uint32_t typesKnown, const std::string& where) {
    PutU32(out, Count32(attrs.size(), "attributes"));
    for (const auto& a : attrs) {
        PutText(out, a.TypeName);
        PutU32(out, Count32(a.Values.size(), "attribute values"));
        for (const auto& v : a.Values) {
            CheckAttributeValue(desc, v, typesKnown, where);
            out.append(v);
        }
    }
}

void PutType(std::string& out, const TKsByteCodeDesc& desc, std::uint32_t index) {
    const TKsBcType& t = desc.Types[index];
    const std::string where = "type " + std::to_string(index);
    if (t.BaseType > TYPE_BASE_MASK || !LoadableBody(t.BaseType)) Refuse(where + ": no container type has code " +
                                                                           std::to_string(t.BaseType));
    if (t.ExportName.size() > KS_MAX_NAME_TEXT) Refuse(where + ": export name too long");
    PutU8(out, static_cast<std::uint8_t>(t.BaseType | (t.ExportName.empty() ? 0 : TYPE_HAS_EXPORT_NAME)));
    switch (t.BaseType) {
        case BASE_RECORD:
            if (t.FieldTypes.empty()) Refuse(where + ": a record needs a field");
            PutU32(out, Count32(t.FieldTypes.size(), "fields"));
            for (std::uint32_t f : t.FieldTypes) {
                if (f >= index) Refuse(where + ": field type not defined before the record");
                PutU32(out, f);
            }
            break;
        case BASE_DYN_ARRAY:
        case BASE_STATIC_ARRAY:
            if (t.ElementType >= index) Refuse(where + ": element type not defined before the array");
            PutU32(out, t.ElementType);
            if (t.BaseType == BASE_STATIC_ARRAY) {
                if (t.ElementCount > KS_MAX_STATIC_COUNT) Refuse(where + ": static array too long");
                PutU32(out, t.ElementCount);
            }
            break;
        case BASE_SET:
            if (t.BitCount > MAX_SET_BITS) Refuse(where + ": a set holds at most 256 members");
            PutU32(out, t.BitCount);
            break;
        case BASE_PROC_PTR:
        case BASE_CLASS:
            if (t.Text.size() > KS_MAX_SHORT_BODY) Refuse(where + ": text over 255 bytes");
            PutText(out, t.Text);
            break;
        case BASE_INTERFACE: out.append(reinterpret_cast<const char*>(t.Guid.data()), t.Guid.size()); break;
        default: break;
    }
    if (!t.ExportName.empty()) PutText(out, t.ExportName);
    if (desc.Version >= KS_ATTRIBUTES_VERSION) PutAttributes(out, desc, t.Attributes, index, where);
    else if (!t.Attributes.empty()) Refuse(where + ": attributes need version 21");
}

}  // namespace

bool AttributeValueFixedSize(TKsBaseType base, std::uint32_t& size) {
    switch (base) {
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: size = 1; return true;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: size = 2; return true;
        case BASE_U32:
        case BASE_S32:
        case BASE_SINGLE:
        case BASE_PROC_PTR: size = 4; return true;
        case BASE_DOUBLE:
        case BASE_S64:
        case BASE_CURRENCY: size = 8; return true;
        case BASE_EXTENDED: size = 10; return true;
        default: return false;
    }
}

std::string WriteByteCode(const TKsByteCodeDesc& desc) {
    if (desc.Version < KS_MIN_VERSION || desc.Version > KS_VERSION) Refuse("version outside 12..22");
    if (desc.MainProc < -1 || desc.MainProc >= static_cast<std::int64_t>(desc.Procs.size()))
        Refuse("the main procedure is no procedure");
    std::string out;
    PutU32(out, KS_MAGIC);
    PutU32(out, desc.Version);
    PutU32(out, Count32(desc.Types.size(), "types"));
    PutU32(out, Count32(desc.Procs.size(), "procedures"));
    PutU32(out, Count32(desc.Vars.size(), "variables"));
    PutU32(out, desc.MainProc < 0 ? KS_NO_MAIN_PROC : static_cast<std::uint32_t>(desc.MainProc));
    PutU32(out, 0);

    for (std::uint32_t i = 0; i < desc.Types.size(); ++i) PutType(out, desc, i);

    const auto typeCount = static_cast<std::uint32_t>(desc.Types.size());
    std::vector<std::size_t> placeholders(desc.Procs.size(), 0);
    for (std::size_t i = 0; i < desc.Procs.size(); ++i) {
        const TKsBcProc& p = desc.Procs[i];
        const std::string where = "procedure " + std::to_string(i);
        std::uint8_t flags = p.Attributes.empty() ? 0 : PROC_ATTRIBUTES;
        if (p.External) {
            if (p.ImportName.size() > 255) Refuse(where + ": import name over 255 bytes");
            if (p.ImportData.size() > 0xFFFFFFFEu) Refuse(where + ": import data too long");
            flags |= PROC_EXTERNAL | (p.HasImportData ? PROC_EXPORT : 0);
            PutU8(out, flags);
            PutU8(out, static_cast<std::uint8_t>(p.ImportName.size()));
            out.append(p.ImportName);
            if (p.HasImportData) PutText(out, p.ImportData);
        } else {
            if (p.Exported && (p.ExportName.size() > KS_MAX_NAME_TEXT || p.ExportDecl.size() > KS_MAX_NAME_TEXT))
                Refuse(where + ": export text too long");
            flags |= p.Exported ? PROC_EXPORT : 0;
            PutU8(out, flags);
            placeholders[i] = out.size();
            PutU32(out, 0);
            PutU32(out, 0);
            if (p.Exported) {
                PutText(out, p.ExportName);
                PutText(out, p.ExportDecl);
            }
        }
        if (!p.Attributes.empty()) PutAttributes(out, desc, p.Attributes, typeCount, where);
    }

    for (std::size_t i = 0; i < desc.Vars.size(); ++i) {
        const TKsBcVar& v = desc.Vars[i];
        if (v.Type >= typeCount) Refuse("variable " + std::to_string(i) + ": no such type");
        PutU32(out, v.Type);
        PutU8(out, v.Exported ? VAR_EXPORTED : 0);
        if (v.Exported) {
            if (v.ExportName.size() > KS_MAX_NAME_TEXT) Refuse("variable " + std::to_string(i) + ": name too long");
            PutText(out, v.ExportName);
        }
    }

    for (std::size_t i = 0; i < desc.Procs.size(); ++i) {
        const TKsBcProc& p = desc.Procs[i];
        if (p.External) continue;
        const std::string_view code = p.Code.empty() ? std::string_view("\x09", 1) : std::string_view(p.Code);
        if (out.size() > 0xFFFFFFFFu - code.size()) Refuse("container over 4 GiB");
        PatchU32(out, placeholders[i], static_cast<std::uint32_t>(out.size()));
        PatchU32(out, placeholders[i] + 4, static_cast<std::uint32_t>(code.size()));
        out.append(code);
    }
    return out;
}

// ---------------------------------------------------------------------------
// TKsByteReader

bool TKsByteReader::Bytes(void* out, std::uint64_t n) {
    if (!Has(n)) return false;
    if (n) std::memcpy(out, FData.data() + FPos, n);
    FPos += n;
    return true;
}

bool TKsByteReader::View(std::uint64_t n, std::string_view& out) {
    if (!Has(n)) return false;
    out = FData.substr(FPos, n);
    FPos += n;
    return true;
}

bool TKsByteReader::U8(std::uint8_t& v) { return Bytes(&v, 1); }

bool TKsByteReader::U16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool TKsByteReader::U32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    return true;
}

bool TKsByteReader::U64(std::uint64_t& v) {
    std::uint32_t lo, hi;
    const std::uint64_t start = FPos;
    if (!U32(lo) || !U32(hi)) {
        FPos = start;
        return false;
    }
    v = std::uint64_t{lo} | (std::uint64_t{hi} << 32);
    return true;
}

bool TKsByteReader::Text(std::string& out, std::uint64_t maxLength, bool* tooLong) {
    if (tooLong) *tooLong = false;
    const std::uint64_t start = FPos;
    std::uint32_t n;
    if (!U32(n)) return false;
    if (n > maxLength) {
        if (tooLong) *tooLong = true;
        FPos = start;
        return false;
    }
    std::string_view bytes;
    if (!View(n, bytes)) {
        FPos = start;
        return false;
    }
    out.assign(bytes);
    return true;
}

}  // namespace korvex::ks
