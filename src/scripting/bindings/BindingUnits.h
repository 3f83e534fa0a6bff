// The binding units: for every bound unit of the daemon one TKsBindingUnit
// (scriptengine/runtime/uKsBindings.h) named uKsI_ and the unit's name, whose
// rows tell the compiler what scripts may use (DeclareBindingUnit, run while
// a script compiles) and bind the host code behind it (BindBindingUnit, run
// for each script's executor and class importer).
//
// Tables are built on first use and live for the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "core/SettingTable.h"
#include "scriptengine/runtime/uKsBindings.h"

namespace korvex {

// Every unit, in the order a compile declares them: a unit may name the
// classes and types of the units before it only.
const std::vector<const ks::TKsBindingUnit*>& BindingUnits();

// Binds what the run halves bind that no compile half declares (the writer
// list "log"), after the units.
void BindUndeclaredRoutines(ks::TKsExec& exec);

// The host classes that other units and the scripting layer name.
const ks::TKsHostClass& ObjectHostClass();
const ks::TKsHostClass& ObjectLeafHostClass();
const ks::TKsHostClass& ObjectNodeHostClass();
const ks::TKsHostClass& CustomStringPairHostClass();
const ks::TKsHostClass& StringPairHostClass();
const ks::TKsHostClass& StringPairTreeHostClass();
const ks::TKsHostClass& VariablePairHostClass();
const ks::TKsHostClass& VariableHostClass();
const ks::TKsHostClass& AliasHostClass();
const ks::TKsHostClass& EnviromentHostClass();
const ks::TKsHostClass& qvClientHostClass();

// The rows of a table of named values, in its order: a text is a String
// constant, a number a LongInt.
template <std::size_t N>
void AppendConstantRows(std::vector<ks::TKsUnitRow>& rows, const TNamedValue (&table)[N]) {
    for (const TNamedValue& c : table) {
        if (c.Value.IsNumber) rows.push_back(ks::KsUnitConstant(c.Name, "LongInt", c.Value.Number));
        else rows.push_back(ks::KsUnitConstant(c.Name, "String", std::string_view(c.Value.Text)));
    }
}

// The object a script passed where nil (or an object freed since) has no
// meaning; EInvalidOperation "<what> is nil" otherwise, which the script sees
// as a run-time exception.
template <class T>
T& NonNil(T* object, std::string_view what) {
    if (!object) throw EInvalidOperation(std::string(what) + " is nil");
    return *object;
}

// A file a script reads must be a regular file (or not exist, which the read
// reports): a FIFO or device would block or stream under the global lock.
// Raises EInOutError "Not a regular file".
void CheckScriptReadableFile(const std::string& fileName);

// A unit of one class that has no members yet (events and the built-ins
// name it); made once per class.
template <class T>
const ks::TKsBindingUnit& BareClassUnit(std::string_view unit, std::string_view name, std::string_view parent,
                                        const ks::TKsHostClass* parentHost) {
    static const ks::TKsHostClass host = ks::KsHostClass<T>(std::string(name), parentHost);
    static const ks::TKsClassRows rows{name, parent, &host, {}};
    static const ks::TKsBindingUnit bare{unit, {ks::KsUnitClass(rows)}};
    return bare;
}

const ks::TKsBindingUnit& uKsI_Object();
const ks::TKsBindingUnit& uKsI_Utils();
const ks::TKsBindingUnit& uKsI_ObjectNode();
const ks::TKsBindingUnit& uKsI_ScreenShot();
const ks::TKsBindingUnit& uKsI_StringFunctions();
const ks::TKsBindingUnit& uKsI_Writer();
const ks::TKsBindingUnit& uKsI_ThreadTimer();
const ks::TKsBindingUnit& uKsI_StringPair();
const ks::TKsBindingUnit& uKsI_VariablePair();
const ks::TKsBindingUnit& uKsI_Variables();
const ks::TKsBindingUnit& uKsI_Alias();
const ks::TKsBindingUnit& uKsI_BanFile();
const ks::TKsBindingUnit& uKsI_Enviroment();
const ks::TKsBindingUnit& uKsI_Command();
const ks::TKsBindingUnit& uKsI_GameClient();
const ks::TKsBindingUnit& uKsI_GameServer();
const ks::TKsBindingUnit& uKsI_GameTypes();
const ks::TKsBindingUnit& uKsI_Rcon();
const ks::TKsBindingUnit& uKsI_RconServer();
const ks::TKsBindingUnit& uKsI_Reader();
const ks::TKsBindingUnit& uKsI_FtpUploaderObject();
const ks::TKsBindingUnit& uKsI_ScriptObject();
const ks::TKsBindingUnit& uKsI_qvClient();
const ks::TKsBindingUnit& uKsI_qvClient2();
const ks::TKsBindingUnit& uKsI_qvServer();
const ks::TKsBindingUnit& uKsI_SystemLibrary();
const ks::TKsBindingUnit& uKsI_Timers();

}  // namespace korvex
