// Checks over every binding unit at once: each row fits its wrapper, and a
// script that touches every member the compiler kept and every routine
// compiles and loads (every declared import has its run-time binding).
// The script is generated from the compiler's own class descriptions, so it
// grows with the units.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ScriptFixtures.h"
#include "scriptengine/compiler/uKsClassImport.h"
#include "scriptengine/compiler/uKsCompilerTypes.h"
#include "scripting/Script.h"
#include "scripting/bindings/BindingUnits.h"

namespace korvex::testing {
namespace {

TEST(ApiAllUnits, EveryRowFitsItsWrapperButTheRoutineNothingBinds) {
    for (const ks::TKsBindingUnit* unit : BindingUnits())
        for (const std::string& problem : ks::CheckBindingUnit(*unit))
            EXPECT_EQ(problem, "uKsI_ScriptObject: GetScripts: no wrapper");
}

// Writes the script: one variable per class and per argument or result,
// each member used once, all behind a condition no run meets (the script
// only has to load).
class TTouchScript {
public:
    std::string Source() const {
        std::string out = "var\n";
        for (const auto& [name, type] : FVars) out += "  " + name + ": " + type + ";\n";
        return out + "begin\n  if ParamCount = 12345 then begin\n" + FBody + "  end;\nend.\n";
    }
    std::string Problems;

    void TouchClass(const ks::TKsCompileTimeClass& cls) {
        if (cls.Items.empty()) return;
        const std::string self = Var(cls.Name);
        for (const auto& item : cls.Items) {
            const std::string where = cls.Name + "." + item->DeclaredName;
            const ks::TKsParametersDecl& sig = item->Signature;
            if (const auto* p = dynamic_cast<const ks::TKsClassItemProperty*>(item.get())) {
                const std::string access = self + "." + item->DeclaredName + Indexes(sig, where);
                const std::string value = Value(sig.ResultType, where);
                if (p->AccessMode != ks::PROP_WRITE_ONLY) Line(value + " := " + access);
                if (p->AccessMode != ks::PROP_READ_ONLY) Line(access + " := " + value);
            } else if (dynamic_cast<const ks::TKsClassItemConstructor*>(item.get())) {
                Line(self + " := " + cls.Name + "." + item->DeclaredName + Arguments(sig, where));
            } else {
                const std::string call = self + "." + item->DeclaredName + Arguments(sig, where);
                Line(sig.ResultType ? Value(sig.ResultType, where) + " := " + call : call);
            }
        }
    }

    void TouchRoutine(const ks::TKsHeaderText& header, ks::TKsCompilation& types) {
        std::string args;
        for (const ks::TKsHeaderParam& p : header.Params) {
            ks::TKsType* type = types.LookupType(p.Type);
            args += std::string(args.empty() ? "" : ", ") +
                    (p.OpenArray ? Fresh("array of " + p.Type) : Value(type, header.Name));
        }
        const std::string call = header.Name + (args.empty() ? "" : "(" + args + ")");
        Line(header.Result.empty() ? call : Value(types.LookupType(header.Result), header.Name) + " := " + call);
    }

private:
    void Line(const std::string& statement) { FBody += "    " + statement + ";\n"; }
    std::string Fresh(const std::string& type) {
        const std::string name = "gv" + std::to_string(FVars.size());
        FVars.emplace_back(name, type);
        return name;
    }
    std::string Var(const std::string& type) { return Fresh(type); }
    // A variable of the type: named types by name, open and anonymous
    // arrays as a dynamic array of their element, untyped as an Integer.
    std::string Value(const ks::TKsType* type, const std::string& where) {
        if (!type) return Fresh("Integer");
        if (!type->Name.empty() && type->Name[0] != '!') return Fresh(type->Name);
        if (const auto* a = dynamic_cast<const ks::TKsArrayType*>(type); a && a->ElementType && !a->ElementType->Name.empty())
            return Fresh("array of " + a->ElementType->Name);
        Problems += where + ": a type without a name\n";
        return Fresh("Integer");
    }
    std::string Arguments(const ks::TKsParametersDecl& sig, const std::string& where) {
        std::string args;
        for (const ks::TKsParameterDecl& p : sig.Params) args += (args.empty() ? "" : ", ") + Value(p.ParamType, where);
        return args.empty() ? "" : "(" + args + ")";
    }
    std::string Indexes(const ks::TKsParametersDecl& sig, const std::string& where) {
        const std::string args = Arguments(sig, where);
        return args.empty() ? "" : "[" + args.substr(1, args.size() - 2) + "]";
    }

    std::vector<std::pair<std::string, std::string>> FVars;
    std::string FBody;
};

TEST(ApiAllUnits, AScriptTouchingEverySurvivingMemberAndRoutineCompilesAndLoads) {
    TTouchScript touch;
    std::size_t classes = 0;
    {
        ks::TKsPascalCompiler compiler;
        compiler.OnUses = [&](ks::TKsPascalCompiler& c, const std::string& unit) {
            if (!ScriptUses(c, unit)) return false;
            for (const auto& cls : c.Classes) {
                touch.TouchClass(*cls);
                classes += cls->Items.empty() ? 0 : 1;
            }
            for (const ks::TKsBindingUnit* u : BindingUnits())
                for (const ks::TKsUnitRow& row : u->Rows) {
                    ks::TKsHeaderText header;
                    if (row.Kind != ks::TKsUnitRowKind::Routine || !ks::ParseHeaderText(row.Text, header)) continue;
                    if (header.Name != "GetScripts") touch.TouchRoutine(header, c);
                }
            return true;
        };
        ASSERT_TRUE(compiler.CompileSource("begin end."));
    }
    EXPECT_EQ(touch.Problems, "");
    EXPECT_GE(classes, 5u);
    const std::string source = touch.Source();
    TScript script;
    TStringArray messages;
    ASSERT_TRUE(script.Compile(source, messages)) << Implode(messages, "\n") << "\n" << source;
    EXPECT_TRUE(script.RunMain()) << "import " << script.Exec->ErrorParam() << "\n" << source;
}

TEST(ApiAllUnits, ARoutineNothingBindsCompilesAndFailsToLoad) {
    // Only while the script list's unit declares it.
    bool declared = false;
    for (const ks::TKsBindingUnit* unit : BindingUnits())
        for (const ks::TKsUnitRow& row : unit->Rows)
            declared = declared || (row.Kind == ks::TKsUnitRowKind::Routine && row.Text.find("GetScripts") != std::string_view::npos);
    if (!declared) GTEST_SKIP() << "no unit declares GetScripts";
    TScript script;
    TStringArray messages;
    ASSERT_TRUE(script.Compile("begin if GetScripts = nil then Writeln('none'); end.", messages)) << Implode(messages, "\n");
    EXPECT_FALSE(script.RunMain());
    EXPECT_EQ(script.Exec->ErrorParam(), "GETSCRIPTS");
}

}  // namespace
}  // namespace korvex::testing
