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

namespace korvex::ks {

void DeclareBindingUnit(TKsPascalCompiler& compiler, const TKsBindingUnit& unit);

}  // namespace korvex::ks
