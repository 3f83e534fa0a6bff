// Pascal programs built from a run of choices (FuzzBytes.h), each run twice
// under one step budget: as the daemon runs it (no hook: the executor's
// translated, typed forms) and with a per-instruction hook (every
// instruction through the general routines). The two runs must end alike:
// the lines written, every global's final value (walked by its type), the
// error's kind, text, procedure and position, the status, the run stack
// left, the steps left.
//
// The programs reach every operand kind the translation types (constants,
// globals, locals, value, var and const parameters, elements by constant and
// computed indexes (a loop's counter and its neighbours among them), fields,
// elements of elements, a function's Result) over
// every base type the scripts have (the integer widths, Int64, Single,
// Double, Extended, Currency, Boolean, Char, string, a set of Char, an
// enumeration), inside static and dynamic arrays and records, with
// narrowing and widening, div and mod by values that may be zero, shifts,
// indexes that may be out of range, and try/except around the faults; the
// string built-ins (characters read and written by any index, Length, Pos,
// Copy, IntToStr) on arguments of every kind.
//
// Shared by FuzzTypedPaths (libFuzzer) and KsTypedPathsTest (a fixed table
// of seeds in `make test`). Header-only; one generator per input, no state
// kept between inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ScriptMemory.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/runtime/uKsRunStrings.h"
#include "scriptengine/runtime/uKsScriptHost.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/runtime/uKsValues.h"
#include "scriptengine/tools/kscc/KsScriptRunner.h"
#include "tests/fuzz/FuzzBytes.h"

namespace korvex::fuzz::typed {

// What an expression yields, for the rules of what may stand where.
enum class Cat : std::uint8_t { Int, Float, Cur, Bool, Ch, Str, Set, Enum };

struct Type {
    enum class Kind : std::uint8_t { Scalar, Static, Dynamic, Record } K = Kind::Scalar;
    std::string Name;   // as declared (a scalar's own name)
    Cat C = Cat::Int;   // scalars
    bool Is64 = false;  // Int64
    int Lo = 0, Len = 0;   // arrays (a dynamic array is given Len elements at the start)
    int Elem = -1;         // arrays: the element type
    std::vector<std::pair<std::string, int>> Fields;   // records
};

struct Var {
    std::string Name;
    int T;
    bool ReadOnly = false;   // a const parameter
};

class ProgramBuilder {
public:
    explicit ProgramBuilder(Bytes& in) : In(in) {}

    std::string Build() {
        DeclareTypes();
        std::string types = TypeSection();
        // Globals: a few of every family, then the arrays and records.
        std::string out = "var\n";
        const int globals = 4 + static_cast<int>(In.Next(8));
        for (int k = 0; k < globals; ++k) Globals.push_back({"g" + std::to_string(k), PickVarType()});
        Globals.push_back({"n0", Scalars[4]});   // a LongInt global: the target of in-place calls
        for (int k = 0; k < static_cast<int>(Composites.size()); ++k)
            if (In.Next(3)) Globals.push_back({"h" + std::to_string(k), Composites[k]});
        for (const Var& v : Globals) out += "  " + v.Name + ": " + Types[v.T].Name + ";\n";
        out += "  k0, k1, k2: LongInt;\n";
        const int procs = static_cast<int>(In.Next(4));
        std::string code;
        for (int p = 0; p < procs; ++p) code += Procedure(p);
        // The first procedure is called through a procedural variable too.
        if (!Procs.empty()) {
            types += "  TPV = " + Procs[0].Signature + ";\n";
            out += "  pv0: TPV;\n";
        }
        out = types + out + code;
        // The main block: dynamic arrays sized, some values set, statements.
        Scope = {};
        Loops = {"k0", "k1"};
        Depth = 0;
        std::string body = Procs.empty() ? "" : "  pv0 := @" + Procs[0].Name + ";\n";
        for (const Var& v : Globals) body += Size(v.Name, v.T, "  ");
        // Every procedure called once at least (their locals and parameters
        // are where the frame's operand kinds are), some in a loop.
        for (int p = 0; p < static_cast<int>(Procs.size()); ++p) {
            const std::string c = Call(p, 1);
            if (c.empty()) continue;
            std::string call = In.Next(3) ? "  " + c + ";\n"
                                          : "  for k2 := 1 to " + std::to_string(2 + In.Next(20)) + " do\n    " + c + ";\n";
            // Caught, the error's kind and position are printed and the run goes on.
            if (In.Next(2))
                call = "  try\n  " + call + "  except\n    Writeln('call " + std::to_string(p) +
                       " ' + ExceptionToString(ExceptionType, ExceptionParam) + ' ' + IntToStr(ExceptionProc) + "
                       "':' + IntToStr(ExceptionPos));\n  end;\n";
            body += call;
        }
        const int stmts = 3 + static_cast<int>(In.Next(10));
        for (int s = 0; s < stmts && !In.Empty(); ++s) {
            std::string st = Statement("  ", 0);
            // Most caught, so that one fault does not end what follows.
            if (!st.empty() && In.Next(3))
                st = "  try\n  " + st + "  except\n    Writeln('main " + std::to_string(s) +
                     " ' + ExceptionToString(ExceptionType, ExceptionParam) + ' ' + IntToStr(ExceptionProc) + "
                     "':' + IntToStr(ExceptionPos));\n  end;\n";
            body += st;
        }
        // What the program ends with, printed in its own words too.
        for (const Var& v : Globals)
            if (Types[v.T].K == Type::Kind::Scalar) body += "  Writeln('" + v.Name + "=' + " + Show(v.Name, v.T) + ");\n";
        out += "begin\n" + body + "end.\n";
        return out;
    }

private:
    Bytes& In;
    std::vector<Type> Types;
    std::vector<int> Scalars;      // type numbers
    std::vector<int> Composites;   // type numbers of the named arrays and records
    std::vector<Var> Globals;
    struct Proc {
        std::string Name;
        std::vector<std::pair<int, int>> Params;   // (0 value, 1 var, 2 const; type)
        int Result = -1;                           // function: its type
        std::string Signature;                     // the header without the name
    };
    std::vector<Proc> Procs;
    std::vector<Var> Scope;   // the procedure's parameters and locals
    std::vector<std::string> Loops;
    int Depth = 0;
    int CurResult = -1;
    int Budget = 0;   // statements still to write in the procedure
    bool Elements = false;   // the procedure's places mostly the global composites' elements

    int Add(Type t) {
        Types.push_back(std::move(t));
        return static_cast<int>(Types.size()) - 1;
    }

    void DeclareTypes() {
        struct S {
            const char* Name;
            Cat C;
            bool Is64;
        };
        static const S scalars[] = {
            {"Byte", Cat::Int, false},   {"ShortInt", Cat::Int, false}, {"Word", Cat::Int, false},
            {"SmallInt", Cat::Int, false}, {"LongInt", Cat::Int, false}, {"LongWord", Cat::Int, false},
            {"Int64", Cat::Int, true},   {"Single", Cat::Float, false}, {"Double", Cat::Float, false},
            {"Extended", Cat::Float, false}, {"Currency", Cat::Cur, false}, {"Boolean", Cat::Bool, false},
            {"Char", Cat::Ch, false},    {"string", Cat::Str, false},   {"TCharSet", Cat::Set, false},
            {"TEnum", Cat::Enum, false},
        };
        for (const S& s : scalars) {
            Type t;
            t.Name = s.Name;
            t.C = s.C;
            t.Is64 = s.Is64;
            Scalars.push_back(Add(t));
        }
        // Arrays of scalars, static (bounds from 0, 1 or -2) and dynamic.
        for (int k = 0; k < 3; ++k) {
            Type a;
            a.K = Type::Kind::Static;
            a.Name = "TA" + std::to_string(k);
            static const int los[] = {0, 1, -2};
            a.Lo = los[In.Next(3)];
            a.Len = 2 + static_cast<int>(In.Next(4));
            a.Elem = PickScalar(true);
            Composites.push_back(Add(a));
        }
        for (int k = 0; k < 2; ++k) {
            Type d;
            d.K = Type::Kind::Dynamic;
            d.Name = "TD" + std::to_string(k);
            d.Len = 1 + static_cast<int>(In.Next(4));
            d.Elem = PickScalar(true);
            Composites.push_back(Add(d));
        }
        // A record with an array in it, arrays of it, an array of arrays, a
        // dynamic array of dynamic arrays.
        Type r;
        r.K = Type::Kind::Record;
        r.Name = "TR";
        const int fields = 2 + static_cast<int>(In.Next(4));
        for (int f = 0; f < fields; ++f) r.Fields.push_back({"F" + std::to_string(f), PickScalar(false)});
        r.Fields.push_back({"A", Composites[In.Next(3)]});
        const int tr = Add(r);
        Composites.push_back(tr);
        Type ra;
        ra.K = Type::Kind::Static;
        ra.Name = "TRA";
        ra.Lo = 0;
        ra.Len = 3;
        ra.Elem = tr;
        Composites.push_back(Add(ra));
        Type rd;
        rd.K = Type::Kind::Dynamic;
        rd.Name = "TRD";
        rd.Len = 2;
        rd.Elem = tr;
        Composites.push_back(Add(rd));
        Type g;
        g.K = Type::Kind::Static;
        g.Name = "TG";
        g.Lo = 0;
        g.Len = 3;
        g.Elem = Composites[In.Next(3)];
        Composites.push_back(Add(g));
        Type dd;
        dd.K = Type::Kind::Dynamic;
        dd.Name = "TDD";
        dd.Len = 3;
        dd.Elem = Composites[3 + In.Next(2)];
        Composites.push_back(Add(dd));
    }

    std::string TypeSection() const {
        std::string out = "type\n  TEnum = (eA, eB, eC, eD);\n  TCharSet = set of Char;\n";
        for (int t : Composites) {
            const Type& x = Types[t];
            out += "  " + x.Name + " = ";
            switch (x.K) {
                case Type::Kind::Static:
                    out += "array[" + std::to_string(x.Lo) + ".." + std::to_string(x.Lo + x.Len - 1) + "] of " +
                           Types[x.Elem].Name;
                    break;
                case Type::Kind::Dynamic: out += "array of " + Types[x.Elem].Name; break;
                case Type::Kind::Record:
                    out += "record";
                    for (const auto& [name, type] : x.Fields) out += " " + name + ": " + Types[type].Name + ";";
                    out += " end";
                    break;
                case Type::Kind::Scalar: break;
            }
            out += ";\n";
        }
        return out;
    }

    // Numbers most of the time: that is what the typed forms are for.
    int PickScalar(bool numeric) {
        if (numeric || In.Next(3)) return Scalars[In.Next(11)];
        return Scalars[In.Next(static_cast<std::uint32_t>(Scalars.size()))];
    }
    int PickCellType() {
        static const int kCellScalars[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12};   // not Extended, Currency, string, ...
        return Scalars[kCellScalars[In.Next(sizeof kCellScalars / sizeof kCellScalars[0])]];
    }
    int PickVarType() { return In.Next(5) == 0 ? Composites[In.Next(static_cast<std::uint32_t>(Composites.size()))] : PickScalar(false); }

    // Dynamic arrays get their elements before anything reads them.
    std::string Size(const std::string& path, int t, const std::string& ind) {
        const Type& x = Types[t];
        std::string out;
        switch (x.K) {
            case Type::Kind::Dynamic:
                out += ind + "SetArrayLength(" + path + ", " + std::to_string(x.Len) + ");\n";
                if (Types[x.Elem].K != Type::Kind::Scalar)
                    for (int i = 0; i < x.Len; ++i) out += Size(path + "[" + std::to_string(i) + "]", x.Elem, ind);
                break;
            case Type::Kind::Static:
                if (Types[x.Elem].K != Type::Kind::Scalar)
                    for (int i = 0; i < x.Len; ++i)
                        out += Size(path + "[" + std::to_string(x.Lo + i) + "]", x.Elem, ind);
                break;
            case Type::Kind::Record:
                for (const auto& [name, type] : x.Fields) out += Size(path + "." + name, type, ind);
                break;
            case Type::Kind::Scalar: break;
        }
        return out;
    }

    std::string Show(const std::string& e, int t) const {
        switch (Types[t].C) {
            case Cat::Int: return (Types[t].Is64 ? "Int64ToStr(" : "IntToStr(") + e + ")";
            case Cat::Float:
            case Cat::Cur: return "FloatToStr(" + e + ")";
            case Cat::Bool: return "IntToStr(Ord(" + e + "))";
            case Cat::Ch: return e;
            case Cat::Str: return e;
            case Cat::Set: return "IntToStr(Ord('a' in " + e + ") + 2 * Ord('q' in " + e + "))";
            case Cat::Enum: return "IntToStr(Ord(" + e + "))";
        }
        return "''";
    }

    // ---- Places: a variable, then elements and fields down to the wanted type.

    template <class Want>
    bool Reaches(int t, Want want, int depth) const {
        if (want(t)) return true;
        if (depth == 0) return false;
        const Type& x = Types[t];
        switch (x.K) {
            case Type::Kind::Static:
            case Type::Kind::Dynamic: return Reaches(x.Elem, want, depth - 1);
            case Type::Kind::Record:
                for (const auto& f : x.Fields)
                    if (Reaches(f.second, want, depth - 1)) return true;
                return false;
            case Type::Kind::Scalar: return false;
        }
        return false;
    }

    // A place whose type want() accepts, or "" when none is in scope. Only
    // a written place leaves out the const parameters.
    template <class Want>
    std::string Place(Want want, int* type, bool write = true) {
        std::vector<Var> all;
        // A procedure that works on elements: mostly the global arrays' and
        // records' (and those of its parameters of those types).
        if (Elements && In.Next(3)) {
            for (const Var& v : Scope)
                if ((!write || !v.ReadOnly) && Types[v.T].K != Type::Kind::Scalar && Reaches(v.T, want, 3))
                    all.push_back(v);
            for (const Var& v : Globals)
                if (Types[v.T].K != Type::Kind::Scalar && Reaches(v.T, want, 3)) all.push_back(v);
        }
        if (all.empty()) {
            for (const Var& v : Scope)
                if ((!write || !v.ReadOnly) && Reaches(v.T, want, 3)) all.push_back(v);
            if (In.Next(3) || all.empty())
                for (const Var& v : Globals)
                    if (Reaches(v.T, want, 3)) all.push_back(v);
        }
        if (CurResult >= 0 && want(CurResult) && In.Next(3) == 0) {
            *type = CurResult;
            return "Result";
        }
        if (all.empty()) return "";
        const Var& v = all[In.Next(static_cast<std::uint32_t>(all.size()))];
        std::string path = v.Name;
        int t = v.T;
        for (int d = 0; d < 3; ++d) {
            const Type& x = Types[t];
            // The ways on: into a field or an element that still reaches.
            std::vector<std::pair<std::string, int>> on;
            if (x.K == Type::Kind::Record) {
                for (const auto& f : x.Fields)
                    if (Reaches(f.second, want, 2 - d)) on.push_back({"." + f.first, f.second});
            } else if (x.K != Type::Kind::Scalar && Reaches(x.Elem, want, 2 - d)) {
                on.push_back({"", x.Elem});
            }
            if (on.empty() || (want(t) && In.Next(2))) break;
            const auto& step = on[In.Next(static_cast<std::uint32_t>(on.size()))];
            path += step.first.empty() ? "[" + Index(x) + "]" : step.first;
            t = step.second;
        }
        *type = t;
        return path;
    }

    // A place read for its value.
    std::string ScalarPlace(Cat c, int* type) {
        return Place([&](int t) { return Types[t].K == Type::Kind::Scalar && Types[t].C == c; }, type, false);
    }

    std::string Index(const Type& x) {
        const int lo = x.K == Type::Kind::Static ? x.Lo : 0;
        switch (In.Next(20)) {
            case 12:
            case 13:
                if (!Loops.empty() && Depth > 0) {
                    const std::string v = Loops[In.Next(static_cast<std::uint32_t>(std::min<std::size_t>(Loops.size(), Depth)))];
                    // The loop's element or a neighbour of it: a[i + 1] := a[i].
                    switch (In.Next(4)) {
                        case 0: return v + " + 1";
                        case 1: return v + " - 1";
                        default: return v;
                    }
                }
                [[fallthrough]];
            case 14:
            case 15: {
                int t;
                const std::string p = ScalarPlace(Cat::Int, &t);
                if (!p.empty() && !Types[t].Is64) return p;
                return std::to_string(lo);
            }
            case 16:
            case 17: return "(" + IntExpr(1) + ") mod " + std::to_string(x.Len) + " + " + std::to_string(lo);
            case 18: return std::to_string(lo + x.Len);   // one past the end
            case 19: return std::to_string(lo - 1);
            default: return std::to_string(lo + static_cast<int>(In.Next(x.Len)));
        }
    }

    // ---- Expressions

    std::string IntConst() {
        static const char* const edges[] = {"0", "1", "-1", "127", "128", "255", "256", "32767", "-32768", "65535",
                                            "2147483647", "-2147483647", "5000000000", "-3", "7", "$FF", "4294967295"};
        if (In.Next(3)) return std::to_string(static_cast<int>(In.Next(21)) - 5);
        return edges[In.Next(sizeof edges / sizeof *edges)];
    }

    // A string's index: a constant, an integer of any width, or one computed.
    std::string Index() {
        switch (In.Next(4)) {
            case 0: return IntExpr(0);
            case 1: return "(" + IntExpr(0) + " + 1)";
            default: return std::to_string(In.Next(4));
        }
    }
    std::string IntExpr(int depth) {
        switch (In.Next(depth > 0 ? 13 : 3)) {
            case 0: return IntConst();
            case 1:
            case 2: {
                int t;
                const std::string p = ScalarPlace(Cat::Int, &t);
                return p.empty() ? IntConst() : p;
            }
            case 3:
            case 4:
            case 5: {
                static const char* const ops[] = {" + ", " - ", " * ", " div ", " mod ", " and ", " or ",
                                                  " xor ", " shl ", " shr "};
                const char* op = ops[In.Next(10)];
                return "(" + IntExpr(depth - 1) + op + IntExpr(depth - 1) + ")";
            }
            case 6: return In.Next(2) ? "(-" + IntExpr(depth - 1) + ")" : "(not " + IntExpr(depth - 1) + ")";
            case 7: return "Ord(" + ChExpr(depth - 1) + ")";
            case 8:
                switch (In.Next(3)) {
                    case 0: return "Length(" + StrExpr(depth - 1) + ")";
                    case 1: return "Pos(" + StrExpr(depth - 1) + ", " + StrExpr(depth - 1) + ")";
                    default: return "Ord(" + EnumExpr() + ")";
                }
            case 9: return (In.Next(2) ? "Trunc(" : "Round(") + FloatExpr(depth - 1) + ")";
            case 10: {
                int t;
                const std::string p = Place([&](int x) { return Types[x].K == Type::Kind::Dynamic; }, &t);
                if (!p.empty() && Types[t].K == Type::Kind::Dynamic) return "GetArrayLength(" + p + ")";
                return IntConst();
            }
            case 11:
                if (In.Next(3) == 0) return "ParamCount";
                if (In.Next(2)) return "Mix(" + IntExpr(depth - 1) + ", " + IntExpr(depth - 1) + ")";
                [[fallthrough]];
            default: return CallExpr(Cat::Int, depth - 1);
        }
    }

    std::string FloatConst() {
        static const char* const c[] = {"0.5", "1.5", "-2.25", "0.1", "3", "1e10", "-1e-5", "0", "1e300", "2.5e-300"};
        return c[In.Next(sizeof c / sizeof *c)];
    }
    std::string FloatExpr(int depth) {
        switch (In.Next(depth > 0 ? 8 : 3)) {
            case 0: return FloatConst();
            case 1: {
                int t;
                const std::string p = ScalarPlace(Cat::Float, &t);
                return p.empty() ? FloatConst() : p;
            }
            case 2: return IntExpr(depth - 1);
            case 3:
            case 4: {
                static const char* const ops[] = {" + ", " - ", " * ", " / "};
                return "(" + FloatExpr(depth - 1) + ops[In.Next(4)] + FloatExpr(depth - 1) + ")";
            }
            case 5: return "(-" + FloatExpr(depth - 1) + ")";
            case 6: return CurExpr(depth - 1);
            default: return CallExpr(Cat::Float, depth - 1);
        }
    }
    std::string CurExpr(int depth) {
        static const char* const c[] = {"1.25", "0.0001", "-3.5", "922337203685477", "0", "2"};
        switch (In.Next(depth > 0 ? 6 : 3)) {
            case 0: return c[In.Next(6)];
            case 1: {
                int t;
                const std::string p = ScalarPlace(Cat::Cur, &t);
                return p.empty() ? c[0] : p;
            }
            case 2: return IntExpr(depth - 1);
            case 3:
            case 4: {
                static const char* const ops[] = {" + ", " - ", " * "};
                return "(" + CurExpr(depth - 1) + ops[In.Next(3)] + CurExpr(depth - 1) + ")";
            }
            default: return CallExpr(Cat::Cur, depth - 1);
        }
    }
    std::string BoolExpr(int depth) {
        static const char* const rel[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        switch (In.Next(depth > 0 ? 10 : 2)) {
            case 0: return In.Next(2) ? "True" : "False";
            case 1: {
                int t;
                const std::string p = ScalarPlace(Cat::Bool, &t);
                return p.empty() ? "False" : p;
            }
            case 2:
            case 3: return "(" + IntExpr(depth - 1) + rel[In.Next(6)] + IntExpr(depth - 1) + ")";
            // A real on the left: an integer there meets the compiler's fault
            // with a real on the right (see KsTypedPathsTest), which ends
            // the run at once.
            case 4: return "(" + RealLeft(Cat::Float) + rel[In.Next(6)] + FloatExpr(depth - 1) + ")";
            case 5:
                switch (In.Next(4)) {
                    case 0: return "(" + StrExpr(depth - 1) + rel[In.Next(6)] + StrExpr(depth - 1) + ")";
                    case 1: return "(" + ChExpr(depth - 1) + rel[In.Next(6)] + ChExpr(depth - 1) + ")";
                    case 2: return "(" + EnumExpr() + rel[In.Next(2)] + EnumExpr() + ")";
                    default: return "(" + RealLeft(Cat::Cur) + rel[In.Next(6)] + CurExpr(depth - 1) + ")";
                }
            case 6: {
                const std::string set = SetExpr(depth - 1, true);
                if (set.empty()) return "False";
                return "(" + ChExpr(depth - 1) + " in " + set + ")";
            }
            case 7: return "(not " + BoolExpr(depth - 1) + ")";
            case 8: {
                static const char* const ops[] = {" and ", " or ", " xor "};
                return "(" + BoolExpr(depth - 1) + ops[In.Next(3)] + BoolExpr(depth - 1) + ")";
            }
            default: return CallExpr(Cat::Bool, depth - 1);
        }
    }
    std::string RealLeft(Cat c) {
        int t;
        const std::string p = In.Next(2) ? ScalarPlace(c, &t) : "";
        if (!p.empty()) return p;
        return c == Cat::Cur ? "1.25" : FloatConst();
    }
    std::string ChExpr(int depth) {
        static const char* const c[] = {"'a'", "'q'", "'z'", "'A'", "' '", "#0", "#255"};
        switch (In.Next(depth > 0 ? 5 : 2)) {
            case 0: return c[In.Next(7)];
            case 1: {
                int t;
                const std::string p = ScalarPlace(Cat::Ch, &t);
                return p.empty() ? "'b'" : p;
            }
            case 4: return "Chr(" + IntExpr(depth - 1) + ")";   // a code computed, of any width
            case 2: {
                int t;
                const std::string p = ScalarPlace(Cat::Str, &t);
                if (p.empty()) return "'c'";
                return p + "[" + Index() + "]";   // 0 and past the end are errors
            }
            default: return CallExpr(Cat::Ch, depth - 1);
        }
    }
    std::string StrExpr(int depth) {
        static const char* const c[] = {"''", "'ab'", "'xyz'", "'q'", "'hello world'"};
        switch (In.Next(depth > 0 ? 7 : 2)) {
            case 0: return c[In.Next(5)];
            case 1: {
                int t;
                const std::string p = ScalarPlace(Cat::Str, &t);
                return p.empty() ? "'s'" : p;
            }
            case 2: return "(" + StrExpr(depth - 1) + " + " + StrExpr(depth - 1) + ")";
            case 3: return "IntToStr(" + IntExpr(depth - 1) + ")";
            case 4: return "Copy(" + StrExpr(depth - 1) + ", " + IntExpr(0) + ", " + IntExpr(0) + ")";
            case 5: return ChExpr(depth - 1);
            default: return CallExpr(Cat::Str, depth - 1);
        }
    }
    // A set; typed: one the compiler can type on its own (a set constructor
    // alone takes its type from where it goes, and holds constants only).
    std::string SetExpr(int depth, bool typed = false) {
        int t;
        const std::string p = ScalarPlace(Cat::Set, &t);
        if (typed && p.empty()) return "";
        switch (In.Next(depth > 0 ? 4 : 2)) {
            case 0:
                if (!typed) {
                    std::string s = "[";
                    const int n = static_cast<int>(In.Next(4));
                    for (int k = 0; k < n; ++k) s += (k ? ", " : "") + ChConst();
                    return s + "]";
                }
                [[fallthrough]];
            case 1: return p.empty() ? "['a']" : p;
            case 2: {
                static const char* const ops[] = {" + ", " - ", " * "};
                const std::string other = SetExpr(depth - 1);
                if (p.empty()) return "(" + other + ops[In.Next(3)] + "['" + std::string(1, char('a' + In.Next(26))) + "'])";
                return In.Next(2) ? "(" + p + ops[In.Next(3)] + other + ")" : "(" + other + ops[In.Next(3)] + p + ")";
            }
            default: {
                const std::string c = CallExpr(Cat::Set, depth - 1);
                return c[0] == '[' && typed ? p : c;
            }
        }
    }
    std::string ChConst() {
        static const char* const c[] = {"'a'", "'q'", "'z'", "'A'", "' '", "#0", "#255"};
        return c[In.Next(7)];
    }
    std::string EnumExpr() {
        static const char* const c[] = {"eA", "eB", "eC", "eD"};
        int t;
        if (In.Next(2)) {
            const std::string p = ScalarPlace(Cat::Enum, &t);
            if (!p.empty()) return p;
        }
        return c[In.Next(4)];
    }

    // An expression that may stand where a value of type t goes.
    std::string ExprFor(int t, int depth) {
        const Type& x = Types[t];
        if (x.K != Type::Kind::Scalar) {
            int u = -1;
            const std::string p = Place([&](int y) { return y == t; }, &u, false);
            return u == t ? p : "";
        }
        switch (x.C) {
            case Cat::Int: return IntExpr(depth);
            case Cat::Float: return FloatExpr(depth);
            case Cat::Cur: return CurExpr(depth);
            case Cat::Bool: return BoolExpr(depth);
            case Cat::Ch: return ChExpr(depth);
            case Cat::Str: return StrExpr(depth);
            case Cat::Set: return SetExpr(depth);
            case Cat::Enum: return EnumExpr();
        }
        return "";
    }

    // A call of an earlier function whose result is of that family.
    std::string CallExpr(Cat c, int depth) {
        std::vector<int> fit;
        for (int p = 0; p < static_cast<int>(Procs.size()); ++p)
            if (Procs[p].Result >= 0 && Types[Procs[p].Result].C == c) fit.push_back(p);
        if (fit.empty() || depth < 0) {
            switch (c) {
                case Cat::Int: return IntConst();
                case Cat::Float: return FloatConst();
                case Cat::Cur: return "1.5";
                case Cat::Bool: return "True";
                case Cat::Ch: return "'d'";
                case Cat::Str: return "'e'";
                case Cat::Set: return "['b']";
                case Cat::Enum: return "eB";
            }
        }
        const std::string call = Call(fit[In.Next(static_cast<std::uint32_t>(fit.size()))], depth);
        return call.empty() ? CallExpr(c, -1) : call;
    }

    // simple: LongInt arguments are LongInt places or constants (the shape
    // of the executor's in-place calls).
    std::string Call(int p, int depth, bool simple = false) {
        const Proc& pr = Procs[p];
        std::string args;
        for (std::size_t k = 0; k < pr.Params.size(); ++k) {
            const int mode = pr.Params[k].first, t = pr.Params[k].second;
            std::string a;
            if (mode == 1 || Types[t].K != Type::Kind::Scalar) {
                int u = -1;
                a = Place([&](int y) { return y == t; }, &u, mode == 1);
                if (a.empty() || u != t) return "";
            } else if (simple && t == Scalars[4]) {
                int u = -1;
                a = In.Next(3) ? Place([&](int y) { return y == t; }, &u, false) : "";
                if (a.empty() || u != t) a = std::to_string(static_cast<int>(In.Next(9)) - 2);
            } else {
                a = ExprFor(t, depth < 0 ? 0 : depth);
            }
            args += (k ? ", " : "") + a;
        }
        const std::string name = p == 0 && !args.empty() && In.Next(2) ? "pv0" : pr.Name;
        return name + (args.empty() ? "" : "(" + args + ")");
    }

    // ---- Statements

    std::string Statement(const std::string& ind, int nest) {
        if (--Budget < 0 && nest > 0) return "";
        const bool deep = nest < 3;
        switch (In.Next(deep ? 23 : 8)) {
            case 0:
            case 1:
            case 2: {   // any place := a value of its family (narrowing, widening)
                int t;
                const std::string p = Place([&](int y) { return Types[y].K == Type::Kind::Scalar; }, &t);
                if (p.empty() || Types[t].K != Type::Kind::Scalar) return "";
                if (t == Scalars[4] && In.Next(6) == 0) return ind + "n0 := n0 + ParamCount;\n";
                if (t == Scalars[4] && In.Next(4) == 0) {   // s := s + host(a, b), x := host(a, b)
                    auto arg = [&] {
                        int u = -1;
                        const std::string a = In.Next(3) ? Place([&](int y) { return y == Scalars[4]; }, &u, false) : "";
                        return a.empty() || u != Scalars[4] ? std::to_string(static_cast<int>(In.Next(9)) - 2) : a;
                    };
                    const std::string x = In.Next(2) ? "n0" : p;
                    const std::string a = arg(), b = arg();
                    return ind + x + " := " + (In.Next(2) ? "" : x + " + ") + "Mix(" + a + ", " + b + ");\n";
                }
                if (t == Scalars[4] && In.Next(3) == 0) {   // x := F(a, b) of LongInts
                    std::vector<int> fit;
                    for (int f = 0; f < static_cast<int>(Procs.size()); ++f)
                        if (Procs[f].Result == t) fit.push_back(f);
                    if (!fit.empty()) {
                        const std::string c = Call(fit[In.Next(static_cast<std::uint32_t>(fit.size()))], 0, true);
                        const std::string x = In.Next(2) ? "n0" : p;
                        if (!c.empty()) return ind + x + " := " + (In.Next(2) ? "" : x + " + ") + c + ";\n";
                    }
                }
                return ind + p + " := " + ExprFor(t, 2) + ";\n";
            }
            case 3:
            case 4: {   // a place updated in place: a[i] := a[i] + 1, r.f := r.f * 2
                int t;
                const std::string p = Place([&](int y) {
                    const Type& x = Types[y];
                    return x.K == Type::Kind::Scalar && (x.C == Cat::Int || x.C == Cat::Float || x.C == Cat::Cur ||
                                                         x.C == Cat::Str || x.C == Cat::Set);
                }, &t);
                if (p.empty() || Types[t].K != Type::Kind::Scalar) return "";
                switch (Types[t].C) {
                    case Cat::Int: {
                        static const char* const ops[] = {" + ", " - ", " * ", " div ", " mod ", " and ", " or ",
                                                          " xor ", " shl ", " shr "};
                        const std::uint32_t how = In.Next(4);
                        const std::string y = how == 0 ? CallExpr(Cat::Int, 1) : how == 1 ? IntConst() : IntExpr(1);
                        return ind + p + " := " + p + ops[In.Next(10)] + y + ";\n";
                    }
                    case Cat::Float: {
                        static const char* const ops[] = {" + ", " - ", " * ", " / "};
                        return ind + p + " := " + p + ops[In.Next(4)] + FloatExpr(1) + ";\n";
                    }
                    case Cat::Cur: return ind + p + " := " + p + (In.Next(2) ? " * 2" : " + " + CurExpr(1)) + ";\n";
                    case Cat::Str: return ind + p + " := " + p + " + " + StrExpr(1) + ";\n";
                    default: return ind + p + " := " + p + (In.Next(2) ? " + " : " - ") + SetExpr(1) + ";\n";
                }
            }
            case 5: return ind + "Writeln(" + StrExpr(2) + ");\n";
            case 6: {
                int t;
                const std::string p = Place([&](int y) { return Types[y].K == Type::Kind::Scalar; }, &t);
                if (p.empty() || Types[t].K != Type::Kind::Scalar) return "";
                return ind + "Writeln('" + Escape(p) + " ' + " + Show(p, t) + ");\n";
            }
            case 7:
            case 19: {   // a procedure's call
                if (Procs.empty()) return "";
                const std::string c = Call(static_cast<int>(In.Next(static_cast<std::uint32_t>(Procs.size()))), 1);
                return c.empty() ? "" : ind + c + ";\n";
            }
            case 8:
            case 9:
                return ind + "if " + BoolExpr(2) + " then\n" + Block(ind, nest) +
                       (In.Next(2) ? ind + "else\n" + Block(ind, nest) : "") + ";\n";
            case 10:
            case 11: {   // counted loops
                const std::string v = LoopVar();
                if (v.empty()) return "";
                ++Depth;
                std::string lo = In.Next(2) ? std::to_string(In.Next(4)) : IntExpr(1);
                std::string hi = In.Next(2) ? std::to_string(In.Next(6)) : In.Next(8) ? IntExpr(1) : "100000";
                const bool down = In.Next(4) == 0;
                if (down) std::swap(lo, hi);
                std::string out = ind + "for " + v + " := " + lo + (down ? " downto " : " to ") + hi + " do\n" +
                                  Block(ind, nest);
                --Depth;
                return out + ";\n";
            }
            case 12: {
                const std::string v = LoopVar();
                if (v.empty()) return "";
                ++Depth;
                if (In.Next(2)) {   // the counter stepped last, then tested: one fused step
                    const bool up = In.Next(3);
                    const std::string n = std::to_string(In.Next(7));
                    std::string out = ind + v + " := " + (up ? "0" : n) + ";\n";
                    if (In.Next(2)) {
                        static const char* const rel[] = {" < ", " <= ", " <> "};
                        out += ind + "while " + v + (up ? rel[In.Next(3)] + n : std::string(" > 0")) + " do\n" + ind +
                               "begin\n" + Statements(ind + "  ", nest + 1) + ind + "  " + v + " := " + v +
                               (up ? " + 1" : " - 1") + ";\n" + ind + "end;\n";
                    } else {
                        out += ind + "repeat\n" + Statements(ind + "  ", nest + 1) + ind + "  " + v + " := " + v +
                               (up ? " + 1" : " - 1") + ";\n" + ind + "until " + v + (up ? " >= " + n : std::string(" <= 0")) +
                               ";\n";
                    }
                    --Depth;
                    return out;
                }
                std::string out = ind + v + " := 0;\n" + ind + "while (" + v + " < " + std::to_string(In.Next(6)) +
                                  ") and " + BoolExpr(1) + " do\n" + ind + "begin\n" + ind + "  " + v + " := " + v +
                                  " + 1;\n" + Statements(ind + "  ", nest + 1) + ind + "end;\n";
                --Depth;
                return out;
            }
            case 13: {
                const std::string v = LoopVar();
                if (v.empty()) return "";
                ++Depth;
                std::string out = ind + v + " := 0;\n" + ind + "repeat\n" + ind + "  " + v + " := " + v + " + 1;\n" +
                                  Statements(ind + "  ", nest + 1) + ind + "until (" + v + " >= " +
                                  std::to_string(In.Next(6)) + ") or " + BoolExpr(1) + ";\n";
                --Depth;
                return out;
            }
            case 14: {   // case over an integer, a character or an enumeration
                std::string out;
                switch (In.Next(3)) {
                    case 0: {
                        out = ind + "case " + IntExpr(2) + " of\n";
                        const int arms = 1 + static_cast<int>(In.Next(3));
                        int v = static_cast<int>(In.Next(3)) - 1;
                        for (int a = 0; a < arms; ++a) {
                            out += ind + "  " + std::to_string(v);
                            if (In.Next(2)) out += ", " + std::to_string(++v);
                            ++v;
                            out += ":\n" + Block(ind + "    ", nest) + ";\n";
                        }
                        break;
                    }
                    case 1:
                        out = ind + "case " + ChExpr(1) + " of\n" + ind + "  'a', 'b':\n" + Block(ind + "    ", nest) +
                              ";\n" + ind + "  'q':\n" + Block(ind + "    ", nest) + ";\n";
                        break;
                    default:
                        out = ind + "case " + EnumExpr() + " of\n" + ind + "  eA:\n" + Block(ind + "    ", nest) +
                              ";\n" + ind + "  eC, eD:\n" + Block(ind + "    ", nest) + ";\n";
                        break;
                }
                if (In.Next(2)) out += ind + "  else\n" + Block(ind + "    ", nest) + ";\n";
                return out + ind + "end;\n";
            }
            case 15:
            case 16:
                if (In.Next(3))
                    return ind + "try\n" + Statements(ind + "  ", nest + 1) + ind + "except\n" + ind +
                           "  Writeln('caught ' + ExceptionToString(ExceptionType, ExceptionParam) + ' ' + "
                           "IntToStr(ExceptionProc) + ':' + IntToStr(ExceptionPos));\n" +
                           Statements(ind + "  ", nest + 1) + (In.Next(6) ? "" : ind + "  RaiseLastException;\n") + ind +
                           "end;\n";
                return ind + "try\n" + Statements(ind + "  ", nest + 1) + ind + "finally\n" + ind + "  Writeln('finally');\n" +
                       ind + "end;\n";
            case 17: {   // a dynamic array resized
                int t;
                const std::string p = Place([&](int y) { return Types[y].K == Type::Kind::Dynamic; }, &t);
                if (p.empty() || Types[t].K != Type::Kind::Dynamic || Types[Types[t].Elem].K != Type::Kind::Scalar)
                    return "";
                return ind + "SetArrayLength(" + p + ", " + std::to_string(In.Next(6)) + ");\n";
            }
            case 18:
                switch (In.Next(6)) {
                    case 5: {   // a string changed through a var parameter of a host routine
                        int t;
                        const std::string p = Place([&](int y) { return Types[y].K == Type::Kind::Scalar && Types[y].C == Cat::Str; }, &t);
                        if (p.empty() || Types[t].K != Type::Kind::Scalar) return "";
                        if (In.Next(2)) return ind + "Delete(" + p + ", " + IntExpr(0) + ", " + IntExpr(0) + ");\n";
                        return ind + "Insert(" + StrExpr(1) + ", " + p + ", " + IntExpr(0) + ");\n";
                    }
                    case 0: return Depth > 0 ? ind + (In.Next(2) ? "Break;\n" : "Continue;\n") : "";
                    case 1: return In.Next(3) == 0 ? ind + "Exit;\n" : "";
                    case 2: return ind + "RaiseException(erCustomError, " + StrExpr(1) + ");\n";
                    case 3: {   // a character of a string written
                        int t;
                        const std::string p = Place([&](int y) { return Types[y].K == Type::Kind::Scalar && Types[y].C == Cat::Str; }, &t);
                        if (p.empty() || Types[t].K != Type::Kind::Scalar) return "";
                        return ind + p + "[" + Index() + "] := " + ChExpr(1) + ";\n";
                    }
                    default:
                        return ind + "case " + StrExpr(1) + " of\n" + ind + "  'ab', '':\n" + Block(ind + "    ", nest) +
                               ";\n" + ind + "  'q':\n" + Block(ind + "    ", nest) + ";\n" + ind + "end;\n";
                }
            case 21: {   // a case of LongInt labels in a row, some arms of more than one
                std::string out = ind + "case " + IntExpr(2) + (In.Next(2) ? " mod 7" : "") + " of\n";
                const int arms = 2 + static_cast<int>(In.Next(5));
                int v = static_cast<int>(In.Next(3)) - 1;
                for (int a = 0; a < arms; ++a) {
                    out += ind + "  " + std::to_string(v++);
                    for (int more = 0; more < 2 && In.Next(4) == 0; ++more) out += ", " + std::to_string(v++);
                    out += ":\n" + Block(ind + "    ", nest) + ";\n";
                }
                if (In.Next(2)) out += ind + "  else\n" + Block(ind + "    ", nest) + ";\n";
                return out + ind + "end;\n";
            }
            case 22: {   // a loop on a counter and a condition of float temporaries, the floats changed in it
                const std::string v = LoopVar();
                int t;
                const auto isFloat = [&](int y) { return Types[y].K == Type::Kind::Scalar && Types[y].C == Cat::Float; };
                const std::string p = Place(isFloat, &t);
                if (v.empty() || p.empty() || !isFloat(t)) return "";
                ++Depth;
                static const char* const rel[] = {" < ", " <= ", " > ", " <> "};
                const std::string test = "(" + FloatExpr(2) + rel[In.Next(4)] + FloatExpr(2) + ")";
                std::string out = ind + v + " := 0;\n" + ind + "while (" + v + " < " + std::to_string(1 + In.Next(6)) +
                                  ")" + (In.Next(2) ? " and " : " or not ") + test + " do\n" + ind + "begin\n" + ind +
                                  "  " + v + " := " + v + " + 1;\n" + ind + "  " + p + " := " + FloatExpr(2) + ";\n" +
                                  (In.Next(2) ? Statements(ind + "  ", nest + 1) : "") + ind + "  if " + v +
                                  " > 8 then Break;\n" + ind + "end;\n";
                --Depth;
                return out;
            }
            case 20:
            default: {   // a whole array or record copied
                int t;
                const std::string p = Place([&](int y) { return Types[y].K != Type::Kind::Scalar; }, &t);
                if (p.empty() || Types[t].K == Type::Kind::Scalar) return "";
                const std::string q = ExprFor(t, 0);
                return q.empty() ? "" : ind + p + " := " + q + ";\n";
            }
        }
    }

    std::string Statements(const std::string& ind, int nest) {
        std::string out;
        const int n = 1 + static_cast<int>(In.Next(3));
        for (int k = 0; k < n; ++k) out += Statement(ind, nest);
        return out;
    }
    std::string Block(const std::string& ind, int nest) {
        return ind + "begin\n" + Statements(ind + "  ", nest + 1) + ind + "end";
    }
    std::string LoopVar() {
        if (Depth >= static_cast<int>(Loops.size())) return "";
        return Loops[Depth];
    }
    static std::string Escape(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }

    std::string Procedure(int number) {
        Proc pr;
        const bool function = In.Next(2);
        pr.Name = (function ? "Func" : "Proc") + std::to_string(number);
        const int params = static_cast<int>(In.Next(4));
        // One in three of LongInts only, by value: the executor's in-place
        // call of a script function.
        const bool ints = In.Next(3) == 0;
        // One in three of the others with parameters and a result of the
        // scalars the executor's fast form of simple procedures keeps in its
        // cells, by value, var or const.
        const bool cellParams = !ints && In.Next(3) == 0;
        // Those, and one in two of the LongInt ones, with locals of those
        // scalars (no string, set, Extended, Currency or composite local to
        // stop it at the start).
        const bool cells = cellParams || (ints && In.Next(2) == 0);
        // One in two of those works mostly on the elements and fields of the
        // global arrays (static and dynamic, of records and of arrays) and
        // records, which the fast form takes too ("E" names it).
        Elements = cells && In.Next(2) == 0;
        if (Elements) pr.Name = "E" + pr.Name;
        Scope = {};
        std::string head;
        for (int k = 0; k < params; ++k) {
            // One in two of those takes its first by reference: an array or a
            // record, whose elements and fields the fast form finds too.
            const bool whole = Elements && k == 0 && In.Next(2) == 0;
            const int mode = whole ? 1 : ints ? 0 : static_cast<int>(In.Next(3));
            const int t = whole           ? Composites[In.Next(static_cast<std::uint32_t>(Composites.size()))]
                          : ints            ? Scalars[4]
                          : cellParams      ? PickCellType()
                          : In.Next(3) == 0 ? Composites[In.Next(static_cast<std::uint32_t>(Composites.size()))]
                                            : PickScalar(false);
            pr.Params.push_back({mode, t});
            head += (k ? "; " : "(") + std::string(mode == 1 ? "var " : mode == 2 ? "const " : "") + "p" +
                    std::to_string(k) + ": " + Types[t].Name;
            Scope.push_back({"p" + std::to_string(k), t, mode == 2});
        }
        if (params) head += ")";
        if (function) {
            pr.Result = ints ? Scalars[4] : cellParams ? PickCellType() : PickScalar(false);
            head += ": " + Types[pr.Result].Name;
        }
        pr.Signature = (function ? "function" : "procedure") + head;
        head = (function ? "function " : "procedure ") + pr.Name + head + ";\n";
        std::string vars = "var\n  i0, i1: LongInt;\n  j0: Byte;\n";
        const int locals = static_cast<int>(In.Next(5));
        for (int k = 0; k < locals; ++k) {
            const int t = cells ? PickCellType() : PickVarType();
            Scope.push_back({"l" + std::to_string(k), t});
            vars += "  l" + std::to_string(k) + ": " + Types[t].Name + ";\n";
        }
        Loops = {"i0", "i1", "j0"};
        Depth = 0;
        CurResult = pr.Result;
        Budget = 14;
        std::string body;
        for (const Var& v : Scope)
            if (v.Name[0] == 'l') body += Size(v.Name, v.T, "  ");
        if (function) body += "  Result := " + ExprFor(pr.Result, 1) + ";\n";
        const int stmts = 2 + static_cast<int>(In.Next(6));
        for (int s = 0; s < stmts && !In.Empty(); ++s) body += Statement("  ", 0);
        CurResult = -1;
        Elements = false;
        Procs.push_back(pr);   // callable from later procedures and the main block
        return head + vars + "begin\n" + body + "end;\n";
    }
};

// ---- The two runs

// A host routine of LongInts, which the executor calls with its arguments
// in place: the daemon's hosts have such (an indexed property's read).
inline std::int32_t HostMix(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * 3u - static_cast<std::uint32_t>(b));
}
inline constexpr const char* kHostMixDeclaration = "function Mix(a, b: Integer): Integer;";

struct Outcome {
    bool Compiled = false;
    std::string Messages;
    bool Ok = false;
    int Kind = 0;
    std::string Text;
    std::uint32_t Proc = 0, Position = 0, Count = 0;
    std::uint8_t Status = 0;
    std::uint64_t Steps = 0;
    std::string Out, Globals;
    bool operator==(const Outcome&) const = default;
};

inline void Hex(std::string& out, const void* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t k = 0; k < n; ++k) {
        out += digits[b[k] >> 4];
        out += digits[b[k] & 15];
    }
}

// A value as text, walked by its type (no padding bytes read).
inline void Dump(std::string& out, const void* p, const korvex::ks::TKsTypeRec* t, int depth = 0) {
    using namespace korvex::ks;
    if (!p || !t || depth > 8) {
        out += "?";
        return;
    }
    switch (t->BaseType) {
        case BASE_U8: case BASE_S8: case BASE_CHAR: Hex(out, p, 1); break;
        case BASE_U16: case BASE_S16: case BASE_WIDE_CHAR: Hex(out, p, 2); break;
        case BASE_U32: case BASE_S32: case BASE_SINGLE: Hex(out, p, 4); break;
        case BASE_DOUBLE: case BASE_S64: case BASE_CURRENCY: Hex(out, p, 8); break;
        case BASE_EXTENDED: Hex(out, p, 10); break;
        case BASE_STRING: out += "'" + std::string(StrSlotView<char>(p)) + "'"; break;
        case BASE_SET: Hex(out, p, static_cast<const TKsTypeRec_Set*>(t)->ByteSize); break;
        case BASE_RECORD: {
            const auto* r = static_cast<const TKsTypeRec_Record*>(t);
            out += "{";
            for (std::uint32_t f = 0; f < r->FieldCount(); ++f) {
                Dump(out, static_cast<const std::uint8_t*>(p) + r->FieldOffsets[f], r->FieldTypes[f], depth + 1);
                out += ";";
            }
            out += "}";
            break;
        }
        case BASE_STATIC_ARRAY: {
            const auto* a = static_cast<const TKsTypeRec_StaticArray*>(t);
            out += "[";
            for (std::uint32_t k = 0; k < a->ElementCount; ++k) {
                Dump(out, static_cast<const std::uint8_t*>(p) + std::size_t(k) * a->ElementType->Size, a->ElementType,
                     depth + 1);
                out += ",";
            }
            out += "]";
            break;
        }
        case BASE_DYN_ARRAY: {
            const auto* a = static_cast<const TKsTypeRec_Array*>(t);
            const TKsDynArrayHeader* h = DynArrayHeader(p);
            const std::uint8_t* data = DynArrayData(p);
            out += "<";
            for (std::int32_t k = 0; h && k < h->Length; ++k) {
                Dump(out, data + std::size_t(k) * a->ElementType->Size, a->ElementType, depth + 1);
                out += ",";
            }
            out += ">";
            break;
        }
        default: out += "#" + std::to_string(t->BaseType); break;
    }
}

inline std::string Compile(const std::string& source, std::string* messages) {
    korvex::ks::TKsScriptRunner runner;
    runner.Declare = [](korvex::ks::TKsPascalCompiler& c) { c.DeclareRoutine(kHostMixDeclaration); };
    const korvex::ks::TKsScriptResult r = runner.Run(source, korvex::ks::TKsScriptRunner::TMode::Compile);
    if (messages) *messages = r.Err;
    return r.ExitCode == korvex::ks::KSCC_EXIT_DONE ? r.ByteCode : std::string();
}

// The procedures that ran from the fast form of simple procedures with a
// parameter or result of another type than LongInt (by their declarations).
inline std::uint32_t FastFormsOfOtherParams(const korvex::ks::TKsExec& exec) {
    using namespace korvex::ks;
    std::uint32_t n = 0;
    for (std::uint32_t p = 0; p < exec.ProcRecordCount(); ++p) {
        const TKsProcRec* rec = exec.ProcRecordAt(p);
        if (!rec || !rec->Internal || !(exec.ProcIsSimple(p) || exec.ProcIsPartial(p))) continue;
        const TKsExportDecl* decl = static_cast<const TKsInternalProcRec*>(rec)->ParsedExportDecl();
        if (!decl) continue;
        auto other = [&](std::int64_t t) {
            const TKsTypeRec* type = t >= 0 ? exec.TypeRecordAt(static_cast<std::uint32_t>(t)) : nullptr;
            return type && type->BaseType != BASE_S32;
        };
        bool any = other(decl->Result);
        for (const auto& param : decl->Params) any = any || other(param.Type);
        n += any;
    }
    return n;
}

// The procedures that work mostly on elements ("E" names them) and run
// from the fast form.
inline std::uint32_t FastFormsOfElements(const korvex::ks::TKsExec& exec) {
    using namespace korvex::ks;
    std::uint32_t n = 0;
    for (std::uint32_t p = 0; p < exec.ProcRecordCount(); ++p) {
        const TKsProcRec* rec = exec.ProcRecordAt(p);
        if (rec && rec->Internal && (exec.ProcIsSimple(p) || exec.ProcIsPartial(p)))
            n += static_cast<const TKsInternalProcRec*>(rec)->ExportName.starts_with("E");
    }
    return n;
}

inline Outcome Run(const std::string& byteCode, bool hooked, std::uint64_t budget,
                   std::uint32_t* otherParams = nullptr, std::uint32_t* elements = nullptr) {
    using namespace korvex::ks;
    Outcome o;
    o.Compiled = true;
    TKsScriptHost host;
    host.FileName = "typed.pas";
    host.OnWriteln = [&o](const std::string& line) { o.Out += line + "\n"; };
    TKsExec exec;
    BindBuiltinRoutines(exec);
    TKsScriptRunner::BindRoutines(exec, host);
    BindHostFunction(exec, KsFunction<&HostMix>(), "MIX");
    if (!exec.LoadByteCode(byteCode)) {
        o.Text = "load: " + exec.ErrorText();
        return o;
    }
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    exec.SetStepBudget(budget);
    o.Ok = exec.ExecuteMain();
    o.Kind = exec.ErrorKind();
    o.Text = exec.ErrorText();
    o.Proc = exec.ErrorProc();
    o.Position = exec.ErrorPosition();
    o.Status = exec.Status();
    o.Count = exec.RunStack().Count();
    o.Steps = exec.StepBudget();
    if (otherParams) *otherParams = FastFormsOfOtherParams(exec);
    if (elements) *elements = FastFormsOfElements(exec);
    for (std::uint32_t g = 0;; ++g) {
        TKsTypeRec* type = nullptr;
        void* value = exec.GlobalValue(g, &type);
        if (!value) break;
        Dump(o.Globals, value, type);
        o.Globals += "\n";
    }
    exec.EndRun();
    return o;
}

inline std::string Describe(const Outcome& o) {
    return "ok " + std::to_string(o.Ok) + " kind " + std::to_string(o.Kind) + " '" + o.Text + "' proc " +
           std::to_string(o.Proc) + " pos " + std::to_string(o.Position) + " status " + std::to_string(o.Status) +
           " count " + std::to_string(o.Count) + " steps " + std::to_string(o.Steps) + "\n--- out\n" + o.Out +
           "--- globals\n" + o.Globals;
}

inline constexpr std::uint64_t kStepBudget = 3000;
inline constexpr std::uint64_t kMemoryLimit = 4u << 20;

struct Check {
    std::string Source;
    bool Compiled = false;
    Outcome Fast, Hooked;
    std::uint32_t OtherParams = 0;   // FastFormsOfOtherParams of the run without the hook
    std::uint32_t Elements = 0;      // and FastFormsOfElements
    bool Same() const { return !Compiled || Fast == Hooked; }
};

inline Check CheckSource(const std::string& source, std::uint64_t budget = kStepBudget) {
    Check c;
    c.Source = source;
    std::string messages;
    const std::string code = Compile(source, &messages);
    c.Fast.Messages = messages;
    if (code.empty()) return c;
    c.Compiled = true;
    // A string doubled in a loop ends at a small limit, soon, in both runs.
    const std::uint64_t limit = korvex::ScriptMemoryLimit();
    korvex::SetScriptMemoryLimit(kMemoryLimit);
    c.Fast = Run(code, false, budget, &c.OtherParams, &c.Elements);
    c.Hooked = Run(code, true, budget);
    korvex::SetScriptMemoryLimit(limit);
    return c;
}

// The first choice is the step budget: small ones end runs at every point.
inline Check CheckBytes(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    static const std::uint64_t budgets[] = {kStepBudget, 150, 600, kStepBudget, 20000};
    const std::uint64_t budget = budgets[in.Next(5)];
    return CheckSource(ProgramBuilder(in).Build(), budget);
}

// The bytes of a seed of the table test: a fixed generator, so the table
// is the same on every machine.
inline std::vector<std::uint8_t> SeedBytes(std::uint32_t seed, std::size_t size = 400) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace korvex::fuzz::typed
