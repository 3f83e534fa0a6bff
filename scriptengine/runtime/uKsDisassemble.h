// Byte code as text, one line per instruction, for tests and for looking at
// what the compiler wrote:
//
//     0  OP_ASSIGN G0, #1:40
//    15  OP_CALC + G0, #1:2
//    31  OP_JUMP_FALSE -> 60, S+1
//    41  OP_PUSH_EH finally 60, except -, second -, end 70
//
// Positions are decimal byte offsets. Operands: G<n> a global, S+<k> / S-<k>
// a run-stack slot counted from the frame's return record (S+1 the first
// value the procedure pushed, S-1 the last parameter), #<type>:<value> a
// constant ('text' for strings, $hex for sets, @n for procedure numbers),
// x[i] and x[y] elements. Jump targets are absolute positions. A byte that is
// no opcode reads "?? <byte>"; code that ends inside an instruction ends with
// "<truncated>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/utils/uKsBaseTypes.h"

namespace korvex::ks {

// What the disassembler needs of each type to read constants.
struct TKsDisasmType {
    TKsBaseType BaseType;
    std::uint32_t SetBytes;   // BASE_SET: the byte size
};

std::string KsDisassembleCode(std::string_view code, const std::vector<TKsDisasmType>& types);

// Every procedure of a container: "proc N NAME" (script procedures) or
// "proc N import NAME" lines, each script procedure's code below its line.
// A container it cannot read ends with a line "<bad container>".
std::string KsDisassemble(std::string_view container);

}  // namespace korvex::ks
