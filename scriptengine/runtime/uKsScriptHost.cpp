#include "scriptengine/runtime/uKsScriptHost.h"

#include <cstdio>
#include <stdexcept>

#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex::ks {

void TKsScriptHost::Writeln(const std::string& line) {
    if (OnWriteln) OnWriteln(line);
    else WriteUnclaimed(line);
}

void TKsScriptHost::WriteUnclaimed(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string TKsScriptHost::IntToStr(std::int32_t value) { return std::to_string(value); }

std::int32_t TKsScriptHost::StrToInt(const std::string& value) {
    std::int32_t result = 0;
    return KsTryStrToInt(value, result) ? result : 0;
}

std::int32_t TKsScriptHost::ParamCount() { return static_cast<std::int32_t>(Params.size()); }

std::string TKsScriptHost::ParamStr(std::int32_t index) {
    if (index == 0) return FileName;
    if (index > 0 && static_cast<std::size_t>(index) <= Params.size()) return Params[static_cast<std::size_t>(index) - 1];
    return {};
}

const std::vector<TKsScriptHostRow>& KsScriptHostRows() {
    static const std::vector<TKsScriptHostRow> rows = {
        {"procedure Writeln(s: string);", "WRITELN", KsMethod<&TKsScriptHost::Writeln>()},
        {"function IntToStr(Value: Integer): string;", "INTTOSTR", KsMethod<&TKsScriptHost::IntToStr>()},
        {"function StrToInt(Value: String): Integer;", "STRTOINT", KsMethod<&TKsScriptHost::StrToInt>()},
        {"function ParamCount: Integer;", "PARAMCOUNT", KsMethod<&TKsScriptHost::ParamCount>()},
        {"function ParamStr(Index: Integer): string;", "PARAMSTR", KsMethod<&TKsScriptHost::ParamStr>()},
    };
    return rows;
}

const TKsScriptHostRow& KsScriptHostRow(std::string_view boundName) {
    for (const TKsScriptHostRow& row : KsScriptHostRows())
        if (row.BoundName == boundName) return row;
    throw std::logic_error("no script host routine " + std::string(boundName));
}

}  // namespace korvex::ks
