// The byte-code container: the one byte string that crosses from the compiler
// to the executor. This unit holds its constants, a plain description of a
// container and the writer that turns the description into bytes; the
// executor's loader (TKsExec::LoadByteCode) reads what the writer writes.
//
// All numbers little-endian. text := u32 length, bytes; short := u8 length,
// bytes.
//
//   offset 0   u32 Magic 0x4342534B ("KSBC")
//          4   u32 Version (22 written; 12..22 read)
//          8   u32 TypeCount   12 u32 ProcCount   16 u32 VarCount
//         20   u32 MainProc (procedure index, 0xFFFFFFFF for none)
//         24   u32 Reserved (0)
//         28   TypeCount type entries, ProcCount procedure entries,
//              VarCount variable entries, then the code blocks
//
//   type entry := u8 kind (bits 0-6 base type, bit 7 TYPE_HAS_EXPORT_NAME)
//                 body by base type:
//                   record        u32 field count (>= 1), u32 type index per field
//                   dynamic array u32 element type index
//                   static array  u32 element type index, u32 element count
//                   set           u32 bit count (<= 256)
//                   procedural    u32 length (<= 255), the parameter signature
//                   class         u32 length (<= 255), the host class name
//                   interface     16 bytes GUID
//                   others        nothing
//                 [text export name]  [attribute block, Version >= 21]
//   procedure   := u8 flags (PROC_EXTERNAL, PROC_EXPORT, PROC_ATTRIBUTES)
//                  imported: short import name, [text import data when EXPORT]
//                  script:   u32 code offset, u32 code length,
//                            [text export name, text export declaration]
//                  [attribute block]
//   variable    := u32 type index, u8 flags (VAR_EXPORTED), [text export name]
//   attributes  := u32 count, per attribute: text type name, u32 value count,
//                  per value: u32 type index, the value's bytes
//
// Types refer only to types before them; the element of an array, every
// field of a record and every attribute value's type index come first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "scriptengine/runtime/uKsInterface.h"
#include "scriptengine/utils/uKsBaseTypes.h"

namespace korvex::ks {

inline constexpr std::uint32_t KS_MAGIC = 0x4342534B;
inline constexpr std::uint32_t KS_VERSION = 22;
inline constexpr std::uint32_t KS_MIN_VERSION = 12;
inline constexpr std::uint32_t KS_ATTRIBUTES_VERSION = 21;   // type entries carry attribute blocks from here on
inline constexpr std::uint32_t KS_HEADER_SIZE = 28;
inline constexpr std::uint32_t KS_NO_MAIN_PROC = 0xFFFFFFFF;

inline constexpr std::uint8_t TYPE_HAS_EXPORT_NAME = 0x80;
inline constexpr std::uint8_t TYPE_BASE_MASK = 0x7F;
inline constexpr std::uint8_t PROC_EXTERNAL = 1;
inline constexpr std::uint8_t PROC_EXPORT = 2;
inline constexpr std::uint8_t PROC_ATTRIBUTES = 4;
inline constexpr std::uint8_t VAR_EXPORTED = 1;

inline constexpr std::uint32_t KS_MAX_NAME_TEXT = 0x40000000;    // export names and declarations
inline constexpr std::uint32_t KS_MAX_SHORT_BODY = 255;          // class names, procedural signatures
inline constexpr std::uint32_t KS_MAX_STATIC_COUNT = 0x1FFFFFFF;
inline constexpr std::uint8_t KS_RETURN_BYTE = 9;                // the code of an empty procedure

// Raised by WriteByteCode for a description the loader would refuse.
KORVEX_DECLARE_EXCEPTION(EKsByteCodeError, Exception)

// ---------------------------------------------------------------------------
// The plain description the writer takes. The compiler fills it from its own
// records (Used types in OutputTypeNo order, every procedure, every variable);
// tests build it by hand.

// One attribute: its attribute type's name and its values. Each value is the
// u32 index of its type followed by the value's bytes by that type's base
// type (exactly the encoding WriteValue gives a compile-time value):
//   BASE_U8, BASE_S8, BASE_CHAR 1 byte; BASE_U16, BASE_S16, BASE_WIDE_CHAR 2;
//   BASE_U32, BASE_S32, BASE_SINGLE, BASE_PROC_PTR (procedure index, 0 none) 4;
//   BASE_DOUBLE, BASE_S64, BASE_CURRENCY 8; BASE_EXTENDED 10;
//   BASE_STRING a text; BASE_WIDE_STRING u32 characters then 2 bytes each;
//   BASE_SET its byte size of raw bytes. Enumerations are written as the
//   integer type they are stored as, a type name as a BASE_U32 index.
struct TKsBcAttribute {
    std::string TypeName;
    std::vector<std::string> Values;
};

// One type entry. BaseType is the code as written (an enumeration already
// made BASE_U8/BASE_U16/BASE_U32, a type value or notification variant
// BASE_U32). Only the fields of that base type are written.
struct TKsBcType {
    TKsBaseType BaseType = BASE_U8;
    std::vector<std::uint32_t> FieldTypes;   // BASE_RECORD, in field order
    std::uint32_t ElementType = 0;           // BASE_DYN_ARRAY, BASE_STATIC_ARRAY
    std::uint32_t ElementCount = 0;          // BASE_STATIC_ARRAY
    std::uint32_t BitCount = 0;              // BASE_SET
    std::string Text;                        // BASE_PROC_PTR signature, BASE_CLASS class name
    TKsGuid Guid{};                          // BASE_INTERFACE
    std::string ExportName;                  // written (upper case, as given) when not empty
    std::vector<TKsBcAttribute> Attributes;  // needs Version >= 21
};

// One procedure entry. A script procedure carries its code (empty code is
// written as the single return byte) and, when Exported, its export name and
// declaration ("-1" or the result type index, then " @n" per value and " !n"
// per var parameter). An imported routine carries its import name and, when
// HasImportData, its import data (flags 3), else the name alone (flags 1).
struct TKsBcProc {
    bool External = false;
    std::string ImportName;      // at most 255 bytes
    bool HasImportData = false;
    std::string ImportData;
    std::string Code;
    bool Exported = true;
    std::string ExportName;
    std::string ExportDecl;
    std::vector<TKsBcAttribute> Attributes;
};

struct TKsBcVar {
    std::uint32_t Type = 0;
    bool Exported = false;
    std::string ExportName;
};

struct TKsByteCodeDesc {
    std::uint32_t Version = KS_VERSION;
    std::vector<TKsBcType> Types;
    std::vector<TKsBcProc> Procs;
    std::vector<TKsBcVar> Vars;
    std::int64_t MainProc = -1;   // index into Procs, -1 for none
};

// Writes the container. Raises EKsByteCodeError, naming the entry, for a
// description the loader would refuse (a type index not before its user, a
// body over its limit, a main index that names no procedure, attributes
// below version 21, an attribute value whose bytes do not fit its type ...).
std::string WriteByteCode(const TKsByteCodeDesc& desc);

// ---------------------------------------------------------------------------
// Reading: a cursor over bytes that never reads past the end.

class TKsByteReader {
public:
    explicit TKsByteReader(std::string_view data, std::uint64_t position = 0) : FData(data), FPos(position) {}

    std::uint64_t Position() const { return FPos; }
    void Seek(std::uint64_t position) { FPos = position; }
    std::uint64_t Left() const { return FPos < FData.size() ? FData.size() - FPos : 0; }
    bool Has(std::uint64_t n) const { return n <= Left(); }

    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool U64(std::uint64_t& v);
    bool Bytes(void* out, std::uint64_t n);
    // n bytes as a view into the data (nothing copied).
    bool View(std::uint64_t n, std::string_view& out);
    // A text (u32 length) of at most maxLength bytes; false when the length
    // is missing, over the limit or its bytes are not there (tooLong tells
    // which).
    bool Text(std::string& out, std::uint64_t maxLength, bool* tooLong = nullptr);

private:
    std::string_view FData;
    std::uint64_t FPos;
};

// The byte count of an attribute value of a fixed-size base type (after its
// type index); false for strings, sets and the base types no value has.
bool AttributeValueFixedSize(TKsBaseType base, std::uint32_t& size);

}  // namespace korvex::ks
