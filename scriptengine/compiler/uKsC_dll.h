// Procedures declared "external" as functions of native libraries: the
// external text becomes the import data the executor's "dll:" handler binds
// (scriptengine/runtime/uKsR_dll.h).
//
//   external text  FUNCTION "@" LIBRARY [" " CONVENTION [" " "DELAYLOAD"]]
//
// The function name is everything before the last "@" (decorated names may
// hold one); CONVENTION is REGISTER, PASCAL, CDECL or STDCALL (any case),
// REGISTER when none is given. The import is written without a name, so a
// library that fails to load reads "Cannot Import dll:" + the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scriptengine/compiler/uKsCompiler.h"

namespace korvex::ks {

// The convention of an external text that names none.
inline constexpr std::uint8_t KS_DLL_DEFAULT_CONVENTION = 0;

// The OnExternalDecl handler: the imported routine, or none after reporting
// error 36 "Invalid External" (no "@") or "Invalid Calling Convention".
std::unique_ptr<TKsRegProc> DllExternalDecl(TKsPascalCompiler& compiler, const TKsParametersDecl& decl,
                                            const std::string& upperName, const std::string& externalText);
// Installs it as the compiler's OnExternalDecl.
void InstallDllExternals(TKsPascalCompiler& compiler);

}  // namespace korvex::ks
