// Variables: named text values that operators set with commands and that the
// daemon's objects read as settings and triggers. One global list ("var") and
// one list per tree object created with variables. Subclasses reserve, hide or
// protect names through the three per-name checks.
#pragma once

#include <string>

#include "core/CommandTable.h"
#include "core/StringFunctions.h"
#include "core/StringPair.h"

namespace korvex {

// Run's answer when the command reached no variable and no variable command.
inline const std::string VAR_UNKNOWN_COMMAND = "Unset variable";

class TVariable : public TVariablePair {
public:
    TVariable();
    std::string ClassName() const override { return "TVariable"; }

    // Whether Settings writes the variable.
    virtual bool IsVariableSaved(const std::string& name);
    // The empty text when the value may be stored, else the answer to give.
    virtual std::string IsVariableAllowed(const std::string& name, const std::string& value);
    // Whether "list" shows the variable.
    virtual bool IsVariableListed(const std::string& name);

    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    virtual std::string Settings();
    // The help table of the commands (no line feed after its last row).
    std::string Help();

    std::string Path;

private:
    struct TTable;
    std::string CmdInfo(const TCall& call);
    std::string CmdSet(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdClear(const TCall& call);
    std::string CmdRemove(const TCall& call);
    std::string CmdEval(const TCall& call);
    std::string CmdAdd(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string CmdFile(const TCall& call);
    std::string Store(const std::string& name, const std::string& value, const std::string& reply);
};

// The global list "var"; none before CreateGlobalVariableList and after
// FreeGlobalVariableList.
TVariable* GetGlobalVariableList();
// Creates "var" with its default variables and registers its root.
void CreateGlobalVariableList();
void FreeGlobalVariableList();

// The default base address of the heartbeat script.
std::string DefaultHeartBeatAddress();

}  // namespace korvex
