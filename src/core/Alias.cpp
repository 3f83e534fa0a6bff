#include "core/Alias.h"

#include <memory>

#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/Masking.h"
#include "base/CritSection.h"

namespace korvex {

namespace {

TGlobalRoot<TAlias> gGlobalAlias{{.Name = "alias",
                                  .Keywords = {"alias"},
                                  .Order = TRootKeyword::Alias,
                                  .Section = TSettingsSection::Alias,
                                  .Created = [](TAlias& aliases) { aliases.Path = "alias"; }}};

}  // namespace

TAlias::TAlias() : TStringPair(false) {}

struct TAlias::TTable {
    static constexpr TCommand<TAlias> Rows[] = {
        {.Words = "info", .Run = &TAlias::CmdInfo},
        {.Words = "add", .Count = AtLeast(2, "not enough params"), .Help = {"add <name> <command>", "Add an alias"},
         .Run = &TAlias::CmdAdd},
        {.Words = "set", .Count = AtLeast(2, "not enough params"),
         .Help = {"set <name> <command>", "Set value of alias, creates new if needed"}, .Run = &TAlias::CmdSet},
        {.Words = "self", .Help = {"self", "Path to self"}, .Run = &TAlias::CmdSelf},
        {.Words = "list", .Help = {"list", "List all aliases"}, .Run = &TAlias::CmdList},
        {.Words = "count", .Help = {"count", "number of aliases"}, .Run = &TAlias::CmdCount},
        // Listed, but no command: "clear" reads as an alias's name.
        {.Help = {"clear", "Remove all aliases"}},
        {.Words = "remove del delete", .Count = Between(1, 1, "not enough params", "too many params"),
         .Help = {"remove <name>", "Remove an alias"}, .Run = &TAlias::CmdRemove},
        {.Words = "help", .Run = &TAlias::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

std::string TAlias::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (Cmd.size() > 1) return "unkown command";
    const TCall call{Cmd, Params, ParamStr};
    if (Cmd.empty()) {
        if (Params.empty()) return CmdInfo(call);
        // The bare list path with parameters adds, counted as "add" is.
        static const TStringArray kAdd{"add"};
        return *Dispatch(*this, TTable::Rows, {kAdd, Params, ParamStr});
    }
    if (auto reply = Dispatch(*this, TTable::Rows, call)) return *reply;
    const std::string value = GetPair(Cmd[0]);
    NoteShownValue(Cmd[0], value);
    return value.empty() ? "unknown alias" : value;
}

std::string TAlias::Help() {
    std::string help = HelpHeader() + HelpOf(*this, TTable::Rows);
    help.pop_back();  // the last row has no line feed of its own
    return help;
}

std::string TAlias::CmdInfo(const TCall&) { return "Alias list: " + std::to_string(Count()) + " aliases"; }

std::string TAlias::CmdAdd(const TCall& call) {
    const std::string& name = call.Params[0];
    if (HasName(name)) return "alias " + Quoted(name) + " already exists";
    const std::string value = ValueTextOf(call.Params, call.ParamStr);
    NoteShownValue(name, value);
    SetPair(name, value);
    return "Alias " + Quoted(name) + " created as " + Quoted(value);
}

std::string TAlias::CmdSet(const TCall& call) {
    const std::string& name = call.Params[0];
    const std::string value = ValueTextOf(call.Params, call.ParamStr);
    NoteShownValue(name, value);
    SetPair(name, value);
    return "Alias " + Quoted(name) + " set as " + Quoted(value);
}

std::string TAlias::CmdSelf(const TCall&) { return Path; }

std::string TAlias::CmdList(const TCall&) {
    std::string list;
    for (int i = 0; i < Count(); ++i) list += Quoted(GetName(i)) + "=" + Quoted(GetValue(i)) + "\n";
    return list;
}

std::string TAlias::CmdCount(const TCall&) { return std::to_string(Count()); }

std::string TAlias::CmdRemove(const TCall& call) {
    const std::string& name = call.Params[0];
    if (RemovePair(name)) return "alias " + Quoted(name) + " removed";
    return "unknown alias " + Quoted(name);
}

std::string TAlias::CmdHelp(const TCall&) { return Help(); }

std::string TAlias::Settings() {
    std::string settings;
    for (int i = 0; i < Count(); ++i)
        settings += Path + ".set " + SavedQuoted(GetName(i)) + " " + SavedQuoted(GetValue(i)) + "\n";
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

TAlias* GetGlobalAlias() { return gGlobalAlias.Get(); }

void CreateGlobalAlias() { gGlobalAlias.Create(); }

void FreeGlobalAlias() { gGlobalAlias.Free(); }

}  // namespace korvex
