// The run half and the checker of the binding rows.
#include "scriptengine/runtime/uKsBindings.h"

#include <array>
#include <cctype>

#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Declaration texts

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The leading identifier of s; s keeps what follows.
std::string TakeName(std::string_view& s) {
    s = Trimmed(s);
    std::size_t n = 0;
    while (n < s.size() && IsNameChar(s[n])) ++n;
    std::string name(s.substr(0, n));
    s.remove_prefix(n);
    return name;
}

bool ParseGroup(std::string_view group, std::vector<TKsHeaderParam>& out) {
    group = Trimmed(group);
    bool byRef = false;
    std::string_view rest = group;
    std::string first = UpperAscii(TakeName(rest));
    if ((first == "CONST" || first == "VAR" || first == "OUT") && !rest.empty() &&
        std::isspace(static_cast<unsigned char>(rest.front()))) {
        byRef = first != "CONST";
        group = rest;
    }
    const std::size_t colon = group.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view type = Trimmed(group.substr(colon + 1));
    bool open = false;
    std::string_view typeRest = type;
    if (UpperAscii(TakeName(typeRest)) == "ARRAY") {
        if (UpperAscii(TakeName(typeRest)) != "OF") return false;
        open = true;
        type = typeRest;
    }
    std::string_view typeName = type;
    const std::string typeWord = TakeName(typeName);
    if (typeWord.empty() || !Trimmed(typeName).empty()) return false;
    std::string_view names = group.substr(0, colon);
    while (true) {
        const std::size_t comma = names.find(',');
        std::string_view one = Trimmed(names.substr(0, comma));
        std::string_view check = one;
        const std::string name = TakeName(check);
        if (name.empty() || !Trimmed(check).empty()) return false;
        out.push_back({name, byRef, open, UpperAscii(typeWord)});
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return true;
}

}  // namespace

bool ParseHeaderText(std::string_view text, TKsHeaderText& out) {
    out = {};
    std::string_view s = Trimmed(text);
    if (!s.empty() && s.back() == ';') s = Trimmed(s.substr(0, s.size() - 1));
    const std::string kind = UpperAscii(TakeName(s));
    if (kind == "FUNCTION") out.Kind = TKsHeaderText::TKind::Function;
    else if (kind == "PROCEDURE") out.Kind = TKsHeaderText::TKind::Procedure;
    else if (kind == "CONSTRUCTOR") out.Kind = TKsHeaderText::TKind::Constructor;
    else return false;
    out.Name = TakeName(s);
    if (out.Name.empty()) return false;
    s = Trimmed(s);
    if (!s.empty() && s.front() == '(') {
        const std::size_t close = s.find(')');
        if (close == std::string_view::npos) return false;
        std::string_view groups = s.substr(1, close - 1);
        s.remove_prefix(close + 1);
        if (!Trimmed(groups).empty()) {
            while (true) {
                const std::size_t semi = groups.find(';');
                if (!ParseGroup(groups.substr(0, semi), out.Params)) return false;
                if (semi == std::string_view::npos) break;
                groups.remove_prefix(semi + 1);
            }
        }
    }
    s = Trimmed(s);
    if (out.Kind == TKsHeaderText::TKind::Function) {
        if (s.empty() || s.front() != ':') return false;
        s.remove_prefix(1);
        out.Result = UpperAscii(TakeName(s));
        if (out.Result.empty()) return false;
    }
    return Trimmed(s).empty();
}

// ---------------------------------------------------------------------------
// Run half

namespace {

std::string MemberName(const TKsMemberRow& row) {
    if (row.Kind == TKsRowKind::Property || row.Kind == TKsRowKind::Factory) return std::string(row.Text);
    TKsHeaderText header;
    return ParseHeaderText(row.Text, header) ? header.Name : std::string();
}

void BindClassRows(TKsRuntimeClassImporter& importer, const TKsClassRows& rows) {
    TKsRuntimeClass& rc = importer.EnsureClass(*rows.Host, rows.Name);
    for (const TKsMemberRow& m : rows.Members) {
        const std::string name = MemberName(m);
        if (name.empty()) continue;   // the checker names such a row
        switch (m.Kind) {
            case TKsRowKind::Method: rc.BindMethod(m.Code, name); break;
            case TKsRowKind::Virtual: rc.BindVirtualMethod(m.Code, name); break;
            case TKsRowKind::Constructor:
            case TKsRowKind::Factory: rc.BindConstructor(m.Code, name); break;
            case TKsRowKind::Property:
                // Without accessors the class's published property serves it.
                if (m.Code || m.Write) rc.BindPropertyAccessors(m.Code, m.Write, name);
                break;
        }
    }
}

}  // namespace

namespace {

TKsBoundFunction* BindRoutineRow(TKsExec& exec, const TKsUnitRow& row) {
    if (!row.Routine) return nullptr;
    if (row.Kind == TKsUnitRowKind::Intrinsic) return BindHostFunction(exec, row.Routine, row.Name, KS_CC_REGISTER);
    TKsHeaderText header;
    if (row.Kind != TKsUnitRowKind::Routine || !ParseHeaderText(row.Text, header)) return nullptr;
    return BindHostFunction(exec, row.Routine, header.Name, KS_CC_REGISTER);
}

// The routine without the declaration check: the call checks its arguments.
bool ResolveUnchecked(TKsExec&, const TKsBoundFunction& function, TKsExternalProcRec& proc) {
    proc.Address = function.Ext2;
    proc.Self = function.Ext1;
    return true;
}

}  // namespace

void BindBindingUnit(TKsExec& exec, TKsRuntimeClassImporter& importer, const TKsBindingUnit& unit) {
    for (const TKsUnitRow& row : unit.Rows) {
        if (row.Kind == TKsUnitRowKind::Class && row.Class && row.Class->Host) BindClassRows(importer, *row.Class);
        else BindRoutineRow(exec, row);
    }
}

void BindBindingUnit(TKsExec& exec, const TKsBindingUnit& unit) {
    for (const TKsUnitRow& row : unit.Rows)
        if (TKsBoundFunction* f = BindRoutineRow(exec, row)) f->Resolve = ResolveUnchecked;
}

// ---------------------------------------------------------------------------
// Checker

namespace {

class TChecker {
public:
    TChecker(std::string_view unit, std::vector<std::string>& problems) : FUnit(unit), FProblems(problems) {}

    void Problem(std::string_view where, const std::string& what) {
        FProblems.push_back(std::string(FUnit) + ": " + std::string(where) + ": " + what);
    }

    // Result, count, by-reference flags and type names of a declaration
    // against a wrapper.
    // completed: the compiler adds parameters after the declared ones.
    void Compare(std::string_view where, const TKsHeaderText& h, const TKsHostRoutine& r, bool completed = false) {
        const bool hasResult = h.Kind != TKsHeaderText::TKind::Procedure;
        if (hasResult != r.HasResult)
            Problem(where, hasResult ? "declared with a result, the wrapper has none"
                                     : "declared without a result, the wrapper has one");
        if (completed ? h.Params.size() > r.Arity : h.Params.size() != r.Arity) {
            Problem(where, std::to_string(h.Params.size()) + " parameters declared, the wrapper takes " +
                               std::to_string(r.Arity));
            return;
        }
        for (std::size_t i = 0; i < h.Params.size(); ++i) {
            const TKsHeaderParam& p = h.Params[i];
            const bool wrapperByRef = ((r.VarMask >> i) & 1) != 0;
            // A var open array is a span of non-const elements, a value one
            // a span of const elements (or a copy).
            if (p.ByRef != wrapperByRef)
                Problem(where, "parameter " + p.Name + (p.ByRef ? " is var, the wrapper takes a value"
                                                                : " is a value, the wrapper takes a var"));
            const std::string_view type = p.OpenArray ? std::string_view("*array") : std::string_view(p.Type);
            if (p.OpenArray ? r.ParamTypes[i] != "*array" : !KsNamesTake(r.ParamTypes[i], type))
                Problem(where, "parameter " + p.Name + " of type " + p.Type + ", the wrapper takes " +
                                   std::string(r.ParamTypes[i]));
        }
        if (h.Kind == TKsHeaderText::TKind::Function && r.HasResult && !KsNamesTake(r.ResultTypes, h.Result))
            Problem(where, "result of type " + h.Result + ", the wrapper answers " + std::string(r.ResultTypes));
        if (h.Kind == TKsHeaderText::TKind::Constructor && r.ResultTypes != "*class")
            Problem(where, "a constructor must answer an object");
    }

    void Routine(std::string_view where, std::string_view text, const TKsHostRoutine* r, bool method,
                 bool constructor, bool completed = false) {
        TKsHeaderText h;
        if (!ParseHeaderText(text, h)) return Problem(where, "the declaration does not parse");
        // The compiler would drop the declaration without a word.
        if (LookupKeyword(UpperAscii(h.Name)) != TOK_IDENTIFIER) return Problem(where, "the name is a reserved word");
        if (!r) return Problem(where, "no wrapper");
        if ((h.Kind == TKsHeaderText::TKind::Constructor) != constructor)
            return Problem(where, constructor ? "not declared as a constructor" : "a constructor row is needed");
        if (r->IsMethod != method)
            return Problem(where, method ? "the wrapper is no method" : "the wrapper is a method");
        Compare(where, h, *r, completed);
    }

    void Property(const TKsClassRows& cls, const TKsMemberRow& m) {
        const std::string where = std::string(cls.Name) + "." + std::string(m.Text);
        std::vector<std::string> types;
        for (std::string_view t = m.TypeText; !Trimmed(t).empty();) {
            const std::string word = TakeName(t);
            if (word.empty()) return Problem(where, "the type text does not parse");
            types.push_back(UpperAscii(word));
        }
        if (types.empty()) return Problem(where, "no type");
        const std::size_t k = types.size() - 1;
        if (!m.Code && !m.Write) {
            const TKsPublishedProperty* p = cls.Host ? cls.Host->FindPublished(UpperAscii(m.Text)) : nullptr;
            if (!p) return Problem(where, "no accessors and no published property of that name");
            if (k != 0) Problem(where, "a published property has no index");
            const bool settable = p->SetOrdinal || p->SetFloat || p->SetString || p->SetMethod;
            if (m.Access == KS_PROP_READ_WRITE && !settable) Problem(where, "read/write, but published read-only");
            return;
        }
        if (!m.Code) Problem(where, "no read accessor");
        if (m.Access == KS_PROP_READ_ONLY && m.Write) Problem(where, "read-only, but a write accessor is bound");
        if (m.Access == KS_PROP_READ_WRITE && !m.Write) Problem(where, "read/write, but no write accessor");
        if (m.Code) {
            const TKsHostRoutine& r = *m.Code;
            if (!r.IsMethod || !r.HasResult || r.Arity != k || r.VarMask)
                Problem(where, "the read accessor must be a method answering the value of " + std::to_string(k) +
                                   " index values");
            else {
                if (!KsNamesTake(r.ResultTypes, types[0]))
                    Problem(where, "of type " + types[0] + ", the read accessor answers " +
                                       std::string(r.ResultTypes));
                for (std::size_t i = 0; i < k; ++i)
                    if (!KsNamesTake(r.ParamTypes[i], types[i + 1]))
                        Problem(where, "index " + std::to_string(i) + " of type " + types[i + 1] +
                                           ", the read accessor takes " + std::string(r.ParamTypes[i]));
            }
        }
        if (m.Write) {
            const TKsHostRoutine& w = *m.Write;
            if (!w.IsMethod || w.HasResult || w.Arity != k + 1 || w.VarMask)
                Problem(where, "the write accessor must be a method taking " + std::to_string(k) +
                                   " index values and the value");
            else {
                for (std::size_t i = 0; i < k; ++i)
                    if (!KsNamesTake(w.ParamTypes[i], types[i + 1]))
                        Problem(where, "index " + std::to_string(i) + " of type " + types[i + 1] +
                                           ", the write accessor takes " + std::string(w.ParamTypes[i]));
                if (!KsNamesTake(w.ParamTypes[k], types[0]))
                    Problem(where, "of type " + types[0] + ", the write accessor takes " +
                                       std::string(w.ParamTypes[k]));
            }
        }
    }

    void Class(const TKsClassRows& cls) {
        if (!cls.Host) return Problem(cls.Name, "no host class");
        // Scripts compile against the rows' names and run against the host
        // class's ancestry (its published properties, its interfaces).
        if (!detail::KsSameName(UpperAscii(cls.Host->Name), cls.Name))
            Problem(cls.Name, "the host class is named " + cls.Host->Name);
        const std::string hostParent = cls.Host->Parent ? cls.Host->Parent->Name : std::string();
        if (!detail::KsSameName(UpperAscii(hostParent), cls.Parent))
            Problem(cls.Name, (cls.Parent.empty() ? std::string("no parent") : "parent " + std::string(cls.Parent)) +
                                  " declared, the host class's is " + (hostParent.empty() ? "none" : hostParent));
        for (const TKsMemberRow& m : cls.Members) {
            const std::string where = std::string(cls.Name) + "." + MemberName(m);
            switch (m.Kind) {
                case TKsRowKind::Method:
                case TKsRowKind::Virtual: Routine(where, m.Text, m.Code, true, false); break;
                case TKsRowKind::Constructor: Routine(where, m.Text, m.Code, false, true); break;
                case TKsRowKind::Property: Property(cls, m); break;
                case TKsRowKind::Factory:
                    if (!m.Code || m.Code->IsMethod || !m.Code->HasResult || m.Code->ResultTypes != "*class")
                        Problem(where, "a factory must be a constructor wrapper");
                    break;
            }
        }
    }

private:
    std::string_view FUnit;
    std::vector<std::string>& FProblems;
};

}  // namespace

std::vector<std::string> CheckBindingUnit(const TKsBindingUnit& unit) {
    std::vector<std::string> problems;
    TChecker check(unit.Name, problems);
    for (const TKsUnitRow& row : unit.Rows) {
        switch (row.Kind) {
            case TKsUnitRowKind::Class:
                if (!row.Class) check.Problem(row.Name, "no class rows");
                else check.Class(*row.Class);
                break;
            case TKsUnitRowKind::Routine: {
                TKsHeaderText h;
                const std::string where = ParseHeaderText(row.Text, h) ? h.Name : std::string(row.Text);
                check.Routine(where, row.Text, row.Routine, false, false);
                break;
            }
            case TKsUnitRowKind::Intrinsic: check.Routine(row.Name, row.Text, row.Routine, false, false, true); break;
            default: break;
        }
    }
    return problems;
}

}  // namespace korvex::ks
