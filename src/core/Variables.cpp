#include "core/Variables.h"

#include <memory>

#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/Masking.h"
#include "base/CritSection.h"

namespace korvex {

namespace {

void SetDefaults(TVariable& vars);

TGlobalRoot<TVariable> gGlobalVariables{{.Name = "var",
                                         .Keywords = {"var"},
                                         .Order = TRootKeyword::Var,
                                         .Section = TSettingsSection::GlobalVariables,
                                         .Created = SetDefaults}};

// Host of the master list server's heartbeat script.
constexpr const char* kHeartBeatHost = "localhost";

// A file as one variable value: every line followed by a comma, double
// quotes and carriage returns removed. Raises nothing; `error` tells.
std::string FileAsValue(const std::string& fileName, std::string& error) {
    const std::string content = LoadFile(fileName, error);
    if (!error.empty()) return {};
    std::string value;
    for (const auto& line : SplitLines(content)) value += line + ",";
    std::string clean;
    clean.reserve(value.size());
    for (char c : value)
        if (c != '"' && c != '\r') clean += c;
    return clean;
}

}  // namespace

TVariable::TVariable() : TVariablePair(false) {}

bool TVariable::IsVariableSaved(const std::string&) { return true; }

std::string TVariable::IsVariableAllowed(const std::string&, const std::string&) { return {}; }

bool TVariable::IsVariableListed(const std::string&) { return true; }

std::string TVariable::Store(const std::string& name, const std::string& value, const std::string& reply) {
    std::string refusal = IsVariableAllowed(name, value);
    if (!refusal.empty()) return refusal;
    SetPair(name, value);
    return reply;
}

struct TVariable::TTable {
    static constexpr TCommand<TVariable> Rows[] = {
        {.Words = "info", .Run = &TVariable::CmdInfo},
        {.Words = "add", .Count = AtLeast(2, "not enough params"), .Help = {"add <name> <value>", "Add an variable"},
         .Run = &TVariable::CmdAdd},
        {.Words = "attach", .Reach = TReach::Single, .Count = AtLeast(2, "not enough params"),
         .Help = {"attach <name> <value>", "Add value to the end of variable"}, .Run = &TVariable::CmdSet},
        {.Words = "set", .Reach = TReach::Single, .Count = AtLeast(2, "not enough params"),
         .Help = {"set <name> <value>", "Set value of variable, creates new if needed"}, .Run = &TVariable::CmdSet},
        {.Words = "eval", .Count = AtLeast(2, "not enough params"),
         .Help = {"eval <name> <command>", "Execute command and set value as result"}, .Run = &TVariable::CmdEval},
        {.Help = {"<name> [value]", "Set variable value"}},
        {.Help = {"<name>.noquotes", "Get variable value without \"quotes\""}},
        {.Help = {"<name>.load <filename>", "Load content for varianble from a file"}},
        {.Words = "file", .Reach = TReach::Single, .Count = AtLeast(1, "filename required"),
         .Help = {"file \"filename\"", "Return content of a file as variable\""}, .Run = &TVariable::CmdFile},
        {.Words = "list", .Help = {"list", "List all variables"}, .Run = &TVariable::CmdList},
        {.Words = "count", .Help = {"count", "number of variables"}, .Run = &TVariable::CmdCount},
        {.Words = "clear", .Help = {"clear", "Remove all variables"}, .Run = &TVariable::CmdClear},
        {.Words = "remove del delete", .Count = Between(1, 1, "not enough params", "too many params"),
         .Help = {"remove <name>", "Remove an variable"}, .Run = &TVariable::CmdRemove},
        // Listed, but no command: "save" reads as a variable's name.
        {.Help = {"save <file>", "Save variables list to a file"}},
        {.Words = "help", .Run = &TVariable::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

std::string TVariable::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.size() > 2) return VAR_UNKNOWN_COMMAND;
    const TCall call{Cmd, Params, ParamStr};

    if (Cmd.empty()) {
        if (Params.size() == 1) {
            const std::string& name = Params[0];
            if (!HasName(name)) return VAR_UNKNOWN_COMMAND + " " + name;
            const std::string value = GetPair(name);
            NoteShownValue(name, value);
            return value;
        }
        if (Params.empty()) return CmdInfo(call);
        return CmdSet(call);
    }

    if (auto reply = Dispatch(*this, TTable::Rows, call)) return *reply;

    const std::string& first = Cmd[0];
    if (Cmd.size() == 2 && InsensitiveCompare(Cmd[1], "load")) {
        if (Params.empty()) return "filename required";
        std::string error;
        const std::string value = FileAsValue(Params[0], error);
        if (!error.empty()) return error;
        return Store(first, value, "Variable loaded");
    }

    if (Params.empty()) {
        if (!HasName(first)) return VAR_UNKNOWN_COMMAND;
        const std::string value = GetPair(first);
        NoteShownValue(first, value);
        if (Cmd.size() == 2 && (InsensitiveCompare(Cmd[1], "noquote") || InsensitiveCompare(Cmd[1], "noquotes")))
            return value;
        return Quoted(value);
    }

    const std::string value = TrimWSQuoteStr(ParamStr);
    NoteShownValue(first, value);
    return Store(first, value, "variable " + Quoted(first) + " set as " + Quoted(value));
}

std::string TVariable::Help() {
    std::string help = HelpHeader() + HelpOf(*this, TTable::Rows);
    help.pop_back();  // the last row has no line feed of its own
    return help;
}

std::string TVariable::CmdInfo(const TCall&) { return "Variable list: " + std::to_string(Count()) + " variables"; }

// "set" and "attach", and a bare list path with a name and a value.
std::string TVariable::CmdSet(const TCall& call) {
    const std::string& name = call.Params[0];
    const std::string text = ValueTextOf(call.Params, call.ParamStr);
    std::string refusal = IsVariableAllowed(name, text);
    if (!refusal.empty()) return refusal;
    NoteShownValue(name, text);
    SetPair(name, InsensitiveCompare(call.Word(), "attach") ? GetPair(name) + text : text);
    return "variable " + Quoted(name) + " set as " + Quoted(text);
}

std::string TVariable::CmdList(const TCall&) {
    std::string list;
    for (const auto& pair : GetSnapShot())
        if (IsVariableListed(pair.Name)) list += Quoted(pair.Name) + "=" + Quoted(pair.Value) + "\n";
    return list;
}

std::string TVariable::CmdCount(const TCall&) { return std::to_string(Count()); }

std::string TVariable::CmdClear(const TCall&) {
    Clear();
    return "done";
}

std::string TVariable::CmdRemove(const TCall& call) {
    const std::string& name = call.Params[0];
    if (HasName(name)) {
        RemovePair(name);
        return "variable " + Quoted(name) + " removed";
    }
    return "unknown varible " + Quoted(name);
}

std::string TVariable::CmdEval(const TCall& call) {
    const std::string name = call.Params[0];
    const THandle self = Handle();
    const std::string value = TrimWSQuoteStr(Execute(ValueTextOf(call.Params, call.ParamStr), nullptr));
    // The command may have freed the object these variables belong to.
    if (TObject::Resolve(self) != this) return value;
    NoteShownValue(name, value);
    return Store(name, value, "Variable " + Quoted(name) + " created as " + Quoted(value));
}

std::string TVariable::CmdAdd(const TCall& call) {
    const std::string& name = call.Params[0];
    if (HasName(name)) return "variable " + Quoted(name) + " already exists";
    const std::string value = ValueTextOf(call.Params, call.ParamStr);
    NoteShownValue(name, value);
    return Store(name, value, "Variable " + Quoted(name) + " created as " + Quoted(value));
}

std::string TVariable::CmdHelp(const TCall&) { return Help(); }

std::string TVariable::CmdFile(const TCall& call) {
    std::string error;
    return FileAsValue(call.Params[0], error);
}

std::string TVariable::Settings() {
    std::string settings;
    for (const auto& pair : GetSnapShot())
        if (IsVariableSaved(pair.Name)) settings += Path + ".set " + SavedQuoted(pair.Name) + " " + SavedQuoted(pair.Value) + "\n";
    return settings;
}

std::string DefaultHeartBeatAddress() { return std::string("http://") + kHeartBeatHost + "/qvclient/heartbeat.php"; }

TVariable* GetGlobalVariableList() { return gGlobalVariables.Get(); }

namespace {

void SetDefaults(TVariable& vars) {
    vars.Path = "var";
    // Stored directly: the defaults are not subject to the command's checks.
    vars.SetPair("HeartBeatAddress", DefaultHeartBeatAddress());
    vars.SetPair("sql_command", "mysql");
    // The MySQL writer hands each server's password to the client in its
    // environment; on the command line every user of the machine could read it.
    vars.SetPair("sql_args", "--host=%host --port=%port --user=%user %database --execute=\"%command\"");
}

}  // namespace

void CreateGlobalVariableList() { gGlobalVariables.Create(); }

void FreeGlobalVariableList() { gGlobalVariables.Free(); }

}  // namespace korvex
