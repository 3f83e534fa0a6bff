#include "core/Alias.h"

#include <memory>

#include "core/Command.h"
#include "base/CritSection.h"

namespace korvex {

namespace {

std::unique_ptr<TAlias> gGlobalAlias;

const char* const kHelpRows[][2] = {
    {"Commands available", "Description"},
    {"------------------", "-----------"},
    {"add <name> <command>", "Add an alias"},
    {"set <name> <command>", "Set value of alias, creates new if needed"},
    {"self", "Path to self"},
    {"list", "List all aliases"},
    {"count", "number of aliases"},
    {"clear", "Remove all aliases"},
    {"remove <name>", "Remove an alias"},
};

}  // namespace

TAlias::TAlias() : TStringPair(false) {}

std::string TAlias::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.size() > 1) return "unkown command";
    const std::string word = Cmd.empty() ? std::string() : Cmd[0];

    if ((Cmd.empty() && Params.empty()) || InsensitiveCompare(word, "info"))
        return "Alias list: " + std::to_string(Count()) + " aliases";

    if (Cmd.empty() || InsensitiveCompare(word, "add")) {
        if (Params.size() < 2) return "not enough params";
        const std::string& name = Params[0];
        if (HasName(name)) return "alias " + Quoted(name) + " already exists";
        const std::string value = ValueTextOf(Params, ParamStr);
        SetPair(name, value);
        return "Alias " + Quoted(name) + " created as " + Quoted(value);
    }

    if (InsensitiveCompare(word, "set")) {
        if (Params.size() < 2) return "not enough params";
        const std::string& name = Params[0];
        const std::string value = ValueTextOf(Params, ParamStr);
        SetPair(name, value);
        return "Alias " + Quoted(name) + " set as " + Quoted(value);
    }

    if (InsensitiveCompare(word, "list")) {
        std::string list;
        for (int i = 0; i < Count(); ++i) list += Quoted(GetName(i)) + "=" + Quoted(GetValue(i)) + "\n";
        return list;
    }

    if (InsensitiveCompare(word, "self")) return Path;

    if (InsensitiveCompare(word, "count")) return std::to_string(Count());

    if (InsensitiveCompare(word, "remove") || InsensitiveCompare(word, "del") || InsensitiveCompare(word, "delete")) {
        if (Params.empty()) return "not enough params";
        if (Params.size() > 1) return "too many params";
        const std::string& name = Params[0];
        if (RemovePair(name)) return "alias " + Quoted(name) + " removed";
        return "unknown alias " + Quoted(name);
    }

    if (InsensitiveCompare(word, "help")) {
        TStringArray rows;
        for (const auto& row : kHelpRows) rows.push_back(HelpRow(row[0], row[1]));
        return Implode(rows, "\n");
    }

    const std::string value = GetPair(word);
    return value.empty() ? "unknown alias" : value;
}

std::string TAlias::Settings() {
    std::string settings;
    for (int i = 0; i < Count(); ++i)
        settings += Path + ".set " + Quoted(GetName(i)) + " " + Quoted(GetValue(i)) + "\n";
    return settings;
}

std::string TAlias::GetNameForTheLineBeginsWithName(const std::string& line) {
    const std::string lowerLine = LowerCaseAscii(line);
    for (int i = 0; i < Count(); ++i) {
        const std::string name = GetName(i);
        if (name.size() <= line.size() && lowerLine.compare(0, name.size(), LowerCaseAscii(name)) == 0) return name;
    }
    return {};
}

TAlias* GetGlobalAlias() { return gGlobalAlias.get(); }

void CreateGlobalAlias() {
    TLockHold hold(GlobalCommandLock());
    gGlobalAlias = std::make_unique<TAlias>();
    gGlobalAlias->Path = "alias";
    TCommandRoot root;
    root.Name = "alias";
    root.Keywords = {"alias"};
    root.Order = TRootKeyword::Alias;
    root.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr, TEnviroment*) {
        return gGlobalAlias ? gGlobalAlias->Run(cmd, params, paramStr) : std::string();
    };
    root.Section = TSettingsSection::Alias;
    root.Settings = [] { return gGlobalAlias ? gGlobalAlias->Settings() : std::string(); };
    RegisterRoot(std::move(root));
}

void FreeGlobalAlias() {
    TLockHold hold(GlobalCommandLock());
    UnregisterRoot("alias");
    gGlobalAlias.reset();
}

}  // namespace korvex
