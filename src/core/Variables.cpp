#include "core/Variables.h"

#include <memory>

#include "core/Command.h"
#include "base/CritSection.h"

namespace korvex {

namespace {

std::unique_ptr<TVariable> gGlobalVariables;

// Host of the master list server's heartbeat script.
constexpr const char* kHeartBeatHost = "localhost";

const char* const kHelpRows[][2] = {
    {"Commands available", "Description"},
    {"------------------", "-----------"},
    {"add <name> <value>", "Add an variable"},
    {"attach <name> <value>", "Add value to the end of variable"},
    {"set <name> <value>", "Set value of variable, creates new if needed"},
    {"eval <name> <command>", "Execute command and set value as result"},
    {"<name> [value]", "Set variable value"},
    {"<name>.noquotes", "Get variable value without \"quotes\""},
    {"<name>.load <filename>", "Load content for varianble from a file"},
    {"file \"filename\"", "Return content of a file as variable\""},
    {"list", "List all variables"},
    {"count", "number of variables"},
    {"clear", "Remove all variables"},
    {"remove <name>", "Remove an variable"},
    {"save <file>", "Save variables list to a file"},
};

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

std::string TVariable::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.size() > 2) return VAR_UNKNOWN_COMMAND;
    const std::string first = Cmd.empty() ? std::string() : Cmd[0];

    if (Cmd.empty() && Params.size() == 1) {
        const std::string& name = Params[0];
        if (!HasName(name)) return VAR_UNKNOWN_COMMAND + " " + name;
        return GetPair(name);
    }

    if ((Cmd.empty() && Params.empty()) || (!Cmd.empty() && InsensitiveCompare(first, "info")))
        return "Variable list: " + std::to_string(Count()) + " variables";

    if (Cmd.empty() || (Cmd.size() == 1 && (InsensitiveCompare(first, "set") || InsensitiveCompare(first, "attach")))) {
        if (Params.size() < 2) return "not enough params";
        const std::string& name = Params[0];
        const std::string text = ValueTextOf(Params, ParamStr);
        std::string refusal = IsVariableAllowed(name, text);
        if (!refusal.empty()) return refusal;
        SetPair(name, InsensitiveCompare(first, "attach") ? GetPair(name) + text : text);
        return "variable " + Quoted(name) + " set as " + Quoted(text);
    }

    if (InsensitiveCompare(first, "list")) {
        std::string list;
        for (const auto& pair : GetSnapShot())
            if (IsVariableListed(pair.Name)) list += Quoted(pair.Name) + "=" + Quoted(pair.Value) + "\n";
        return list;
    }

    if (InsensitiveCompare(first, "count")) return std::to_string(Count());

    if (InsensitiveCompare(first, "clear")) {
        Clear();
        return "done";
    }

    if (InsensitiveCompare(first, "remove") || InsensitiveCompare(first, "del") || InsensitiveCompare(first, "delete")) {
        if (Params.empty()) return "not enough params";
        if (Params.size() > 1) return "too many params";
        const std::string& name = Params[0];
        if (HasName(name)) {
            RemovePair(name);
            return "variable " + Quoted(name) + " removed";
        }
        return "unknown varible " + Quoted(name);
    }

    if (InsensitiveCompare(first, "eval")) {
        if (Params.size() < 2) return "not enough params";
        const std::string name = Params[0];
        const THandle self = Handle();
        const std::string value = TrimWSQuoteStr(Execute(ValueTextOf(Params, ParamStr), nullptr));
        // The command may have freed the object these variables belong to.
        if (TObject::Resolve(self) != this) return value;
        return Store(name, value, "Variable " + Quoted(name) + " created as " + Quoted(value));
    }

    if (InsensitiveCompare(first, "add")) {
        if (Params.size() < 2) return "not enough params";
        const std::string& name = Params[0];
        if (HasName(name)) return "variable " + Quoted(name) + " already exists";
        const std::string value = ValueTextOf(Params, ParamStr);
        return Store(name, value, "Variable " + Quoted(name) + " created as " + Quoted(value));
    }

    if (InsensitiveCompare(first, "help")) {
        TStringArray rows;
        for (const auto& row : kHelpRows) rows.push_back(HelpRow(row[0], row[1]));
        return Implode(rows, "\n");
    }

    if (Cmd.size() == 2 && InsensitiveCompare(Cmd[1], "load")) {
        if (Params.empty()) return "filename required";
        std::string error;
        const std::string value = FileAsValue(Params[0], error);
        if (!error.empty()) return error;
        return Store(first, value, "Variable loaded");
    }

    if (Cmd.size() == 1 && InsensitiveCompare(first, "file")) {
        if (Params.empty()) return "filename required";
        std::string error;
        return FileAsValue(Params[0], error);
    }

    if (Params.empty()) {
        if (!HasName(first)) return VAR_UNKNOWN_COMMAND;
        if (Cmd.size() == 2 && (InsensitiveCompare(Cmd[1], "noquote") || InsensitiveCompare(Cmd[1], "noquotes"))) return GetPair(first);
        return Quoted(GetPair(first));
    }

    const std::string value = TrimWSQuoteStr(ParamStr);
    return Store(first, value, "variable " + Quoted(first) + " set as " + Quoted(value));
}

std::string TVariable::Settings() {
    std::string settings;
    for (const auto& pair : GetSnapShot())
        if (IsVariableSaved(pair.Name)) settings += Path + ".set " + Quoted(pair.Name) + " " + Quoted(pair.Value) + "\n";
    return settings;
}

std::string DefaultHeartBeatAddress() { return std::string("http://") + kHeartBeatHost + "/qvclient/heartbeat.php"; }

TVariable* GetGlobalVariableList() { return gGlobalVariables.get(); }

void CreateGlobalVariableList() {
    TLockHold hold(GlobalCommandLock());
    gGlobalVariables = std::make_unique<TVariable>();
    gGlobalVariables->Path = "var";
    // Stored directly: the defaults are not subject to the command's checks.
    gGlobalVariables->SetPair("HeartBeatAddress", DefaultHeartBeatAddress());
    gGlobalVariables->SetPair("sql_command", "mysql");
    // The MySQL writer hands each server's password to the client in its
    // environment; on the command line every user of the machine could read it.
    gGlobalVariables->SetPair(
        "sql_args", "--host=%host --port=%port --user=%user %database --execute=\"%command\"");
    TCommandRoot root;
    root.Name = "var";
    root.Keywords = {"var"};
    root.Order = TRootKeyword::Var;
    root.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr, TEnviroment*) {
        return gGlobalVariables ? gGlobalVariables->Run(cmd, params, paramStr) : std::string();
    };
    root.Section = TSettingsSection::GlobalVariables;
    root.Settings = [] { return gGlobalVariables ? gGlobalVariables->Settings() : std::string(); };
    RegisterRoot(std::move(root));
}

void FreeGlobalVariableList() {
    TLockHold hold(GlobalCommandLock());
    UnregisterRoot("var");
    gGlobalVariables.reset();
}

}  // namespace korvex
