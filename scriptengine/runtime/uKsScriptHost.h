// The routines every host of scripts gives them, one binding for all: the
// daemon's scripts (TScript is a TKsScriptHost) and the engine's tools (kscc's
// runner), so that a script tried with kscc answers as in the daemon.
//
//   Writeln(s)      the host's line sink (OnWriteln; else WriteUnclaimed,
//                   standard output unless the host says otherwise)
//   IntToStr(n)     decimal text
//   StrToInt(s)     KsTryStrToInt's reading (blanks first, a sign, decimal or
//                   "$" hex); 0 for a text that is no number
//   ParamCount      the parameters of the run
//   ParamStr(i)     0 the script's file name, 1.. the parameters, else ''
//
// One table (KsScriptHostRows: declaration, bound name, method) is what both
// declare and bind; a host binds every row with itself as the object.
//
// Threads: a host is used on the thread that runs its executor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TObject.h"
#include "scriptengine/runtime/uKsHostCall.h"

namespace korvex::ks {

class TKsExec;

class TKsScriptHost : public TObject {
public:
    std::string ClassName() const override { return "TKsScriptHost"; }

    std::string FileName;              // ParamStr(0)
    std::vector<std::string> Params;   // ParamStr(1) ...
    // Receives every Writeln line; unset: WriteUnclaimed.
    std::function<void(const std::string&)> OnWriteln;

    void Writeln(const std::string& line);
    std::string IntToStr(std::int32_t value);
    std::int32_t StrToInt(const std::string& value);
    std::int32_t ParamCount();
    std::string ParamStr(std::int32_t index);

protected:
    // A line no OnWriteln takes: standard output here.
    virtual void WriteUnclaimed(const std::string& line);
};

struct TKsScriptHostRow {
    std::string_view Declaration;   // as the compiler is given it
    std::string_view BoundName;
    const TKsHostRoutine* Method;   // a method of TKsScriptHost
};

// Writeln, IntToStr, StrToInt, ParamCount, ParamStr, in that order.
const std::vector<TKsScriptHostRow>& KsScriptHostRows();
// The row of that bound name (one of the above).
const TKsScriptHostRow& KsScriptHostRow(std::string_view boundName);

}  // namespace korvex::ks
