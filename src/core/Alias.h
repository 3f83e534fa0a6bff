// Aliases: named command texts. The global list is reached by "alias", the
// local list of an environment with a connection by "lalias". Aliases keep the
// order in which their names were first added; "list", the settings lines and
// the prefix search follow it.
#pragma once

#include <string>

#include "core/CommandTable.h"
#include "core/StringFunctions.h"
#include "core/StringPair.h"

namespace korvex {

class TAlias : public TStringPair {
public:
    TAlias();
    std::string ClassName() const override { return "TAlias"; }

    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    std::string Settings();
    // The first alias name (in list order) the line begins with, compared in
    // lower case; the name as stored, or the empty text.
    std::string GetNameForTheLineBeginsWithName(const std::string& line);
    // The help table of the commands (no line feed after its last row).
    std::string Help();

    std::string Path;

private:
    struct TTable;
    std::string CmdInfo(const TCall& call);
    std::string CmdAdd(const TCall& call);
    std::string CmdSet(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdRemove(const TCall& call);
    std::string CmdHelp(const TCall& call);
};

// The global list "alias"; none before CreateGlobalAlias and after
// FreeGlobalAlias.
TAlias* GetGlobalAlias();
// Creates the global list with the path "alias" and registers its root.
void CreateGlobalAlias();
void FreeGlobalAlias();

}  // namespace korvex
