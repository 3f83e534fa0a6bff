// The script engine's run time: values, type records, the value stack,
// attributes and procedure records, the byte-code container, the instruction
// set, the executor and the disassembler; and its host side: calls into host
// code and their typed wrappers, run-time class import, the built-in
// routines, library functions and the binding rows.
//
// How values are represented (decided once for the whole engine; the
// compiler's sizes, the byte-code loader, the executor, the built-ins and the
// host bindings all follow it):
//
// - Every value is raw storage of its type's Size bytes, described by a
//   TKsTypeRec. Sizes are this build's native sizes (x86-64), and SizeOf in
//   scripts reports them. Records pack their fields without gaps and static
//   arrays their elements, so a value may sit at any address: read and write
//   through KsLoad/KsStore (memcpy), never through a cast pointer.
// - The empty value of every type is all zero bytes.
// - Integers, Char (1), WideChar (2): little-endian. Single 4, Double 8,
//   Extended is long double (16 bytes, 80 bits used). Currency is an int64
//   holding the amount x 10000.
// - String and WideString: one pointer to a counted block (TKsStrRec: count,
//   length, characters, NUL); none = empty. Copies share the block.
//   WideString holds UTF-16 units; 8-bit text converts by Windows-1252 and an
//   unmappable character becomes "?".
// - PChar: a counted 8-bit string block too, so its characters live as long as
//   the value (never a pointer into a freed string); PCharChars gives the
//   NUL-terminated characters, a NUL for an empty value. It is finalised like
//   a string.
// - Dynamic array: one pointer to the first element of a block that starts
//   with a TKsDynArrayHeader (int32 count, int32 length); none = empty. A
//   negative count marks a block that is never counted down or freed.
// - Variant: TKsVarData, 16 bytes: a type code (the standard variant codes:
//   0 Empty, 1 Null, 2 Smallint, 3 Integer, 4 Single, 5 Double, 6 Currency,
//   7 Date, 8 wide string, 9 Dispatch, 11 Boolean, 16-21 the other integer
//   widths, 0x100 String, 0x2000 array flag) and an 8-byte payload. Strings
//   in it are the same counted blocks; arrays are counted immutable blocks of
//   variants. TKsVariant is the owning C++ handle.
// - Class value: the 32-bit handle of the object in the TObject registry
//   (0 = nil). A freed object's handle resolves to nothing, so it acts as nil.
// - Interface: one pointer to an IKsUnknown, counted with AddRef/Release.
// - Pointer value: TKsPointerValue (target address, target type, owned flag).
// - Procedural value: TKsProcPtrValue (procedure number, code, data).
// - Return record: TKsReturnRecord (caller, return position, frame base).
// - Set: its byte size of bits, member i in bit (i mod 8) of byte (i div 8).
//
// Reference counts of strings, arrays and variant arrays are plain integers: a
// value belongs to one executor, used by one thread at a time under the global
// command lock; host code that keeps text keeps a std::string of it.
//
// Limits that scripts cannot talk their way past: one value, string or array
// is at most MAX_VALUE_BYTES (256 MiB) and a negative length is refused, both
// with EKsRunError(erOutOfMemory); a value stack holds at most
// MAX_STACK_BYTES; types nest at most MAX_TYPE_DEPTH deep. Host exceptions
// of the kind EKsRunError carry the run-time error kind the executor records.
#pragma once

#include "scriptengine/runtime/uKsBindings.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsByteCode.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsDispatch.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/runtime/uKsInterface.h"
#include "scriptengine/runtime/uKsOpcodes.h"
#include "scriptengine/runtime/uKsProcRec.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "scriptengine/runtime/uKsRunErrors.h"
#include "scriptengine/runtime/uKsRunStrings.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scriptengine/runtime/uKsStack.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/runtime/uKsValues.h"
#include "scriptengine/runtime/uKsVariant.h"
