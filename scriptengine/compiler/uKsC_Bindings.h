// The compile half of the binding rows (scriptengine/runtime/uKsBindings.h):
// declares a binding unit's classes, types, constants and routines to the
// compiler. Called inside OnUses only (the compiler refuses otherwise).
//
// A property or method whose text names a type nobody declared yet is
// dropped without a message, as the compiler's registration does; a routine
// that does not declare raises EKsCompilerException (error 36 of the
// compilation).
#pragma once

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsBindings.h"

#include <string>
#include <vector>

namespace korvex::ks {

// With a listing, each call made to the compiler is appended as one line:
//   placeholder <name> <parent>          class <name> <parent as the row names it>
//   property <name> <type text> <0|1>    method <declaration>   (constructors too)
//   type <name> <text>                   constant <name> <type> <value>
//   routine <declaration>
// A text constant's value is a literal ('Unset variable', control characters
// as #N); a property or method the compiler dropped reads "skipped " first.
void DeclareBindingUnit(TKsPascalCompiler& compiler, const TKsBindingUnit& unit,
                        std::vector<std::string>* listing = nullptr);

}  // namespace korvex::ks
