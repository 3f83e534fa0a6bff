// A small test host for the script compiler: it accepts the unit SYSTEM
// only, lets a test declare what it likes inside OnUses and look at the
// compilation's records just before the byte code is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scriptengine/compiler/uKsCompiler.h"

namespace korvex::ks::testing {

struct TCompileResult {
    bool Ok = false;
    std::vector<std::string> Lines;   // every message's FullText, in order
};

class TTestHost {
public:
    // Runs inside OnUses("SYSTEM").
    std::function<void(TKsPascalCompiler&)> Declare;
    // Runs in OnBeforeByteCode, with every record still there.
    std::function<void(TKsPascalCompiler&)> Inspect;

    TTestHost() {
        Compiler.OnUses = [this](TKsPascalCompiler& c, const std::string& unit) {
            Units.push_back(unit);
            if (unit != "SYSTEM") return false;
            if (Declare) Declare(c);
            return true;
        };
        Compiler.OnBeforeByteCode = [this](TKsPascalCompiler& c) {
            if (Inspect) Inspect(c);
            return true;
        };
    }

    TCompileResult Compile(const std::string& source) {
        Units.clear();
        TCompileResult r;
        r.Ok = Compiler.CompileSource(source);
        for (std::size_t i = 0; i < Compiler.MessageCount(); ++i) r.Lines.push_back(Compiler.MessageItem(i)->FullText());
        return r;
    }

    TKsPascalCompiler Compiler;
    std::vector<std::string> Units;   // what OnUses was asked, in order
};

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace korvex::ks::testing
