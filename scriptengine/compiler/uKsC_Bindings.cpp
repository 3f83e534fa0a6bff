#include "scriptengine/compiler/uKsC_Bindings.h"

#include "scriptengine/compiler/uKsClassImport.h"

namespace korvex::ks {

namespace {

void List(std::vector<std::string>* listing, bool declared, std::string line) {
    if (listing) listing->push_back(declared ? std::move(line) : "skipped " + line);
}

// A text as a literal of the language: quoted runs, control characters as #N.
std::string Literal(std::string_view text) {
    std::string out;
    bool quoted = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) {
            if (quoted) out += '\'';
            quoted = false;
            out += "#" + std::to_string(u);
            continue;
        }
        if (!quoted) out += '\'';
        quoted = true;
        out += c;
        if (c == '\'') out += c;
    }
    if (quoted) out += '\'';
    return out.empty() ? "''" : out;
}

void DeclareClassRows(TKsPascalCompiler& compiler, const TKsClassRows& rows, std::vector<std::string>* listing) {
    TKsCompileTimeClass* parent = rows.Parent.empty() ? nullptr : compiler.LookupClass(rows.Parent);
    TKsCompileTimeClass* cls = compiler.DeclareClass(parent, rows.Name);
    List(listing, true, "class " + std::string(rows.Name) + " " + std::string(rows.Parent));
    // Properties first, then methods and constructors, each in row order.
    for (const TKsMemberRow& m : rows.Members) {
        if (m.Kind != TKsRowKind::Property) continue;
        const std::uint8_t access = m.Access == KS_PROP_READ_ONLY ? PROP_READ_ONLY : PROP_READ_WRITE;
        const bool declared = cls->DeclareProperty(m.Text, std::string(m.TypeText), access);
        if (declared && m.Default) cls->MarkDefaultProperty(m.Text);
        List(listing, declared,
             "property " + std::string(m.Text) + " " + std::string(m.TypeText) + " " + std::to_string(m.Access));
    }
    for (const TKsMemberRow& m : rows.Members)
        if (m.Kind == TKsRowKind::Method || m.Kind == TKsRowKind::Virtual || m.Kind == TKsRowKind::Constructor)
            List(listing, cls->DeclareMethod(std::string(m.Text)), "method " + std::string(m.Text));
}

}  // namespace

void DeclareBindingUnit(TKsPascalCompiler& compiler, const TKsBindingUnit& unit, std::vector<std::string>* listing) {
    const auto name = [](std::string_view n) { return std::string(n); };
    for (const TKsUnitRow& row : unit.Rows) {
        switch (row.Kind) {
            case TKsUnitRowKind::Placeholder:
                compiler.DeclareClass(compiler.LookupClass(row.Text), row.Name);
                List(listing, true, "placeholder " + name(row.Name) + " " + name(row.Text));
                break;
            case TKsUnitRowKind::Class:
                if (row.Class) DeclareClassRows(compiler, *row.Class, listing);
                break;
            case TKsUnitRowKind::Type:
                compiler.DeclareTypeFromText(row.Name, std::string(row.Text));
                List(listing, true, "type " + name(row.Name) + " " + name(row.Text));
                break;
            case TKsUnitRowKind::Constant: {
                TKsConstant* c = compiler.DeclareConstant(row.Name, row.Text);
                if (row.IsText) c->AssignText(std::string(row.Chars));
                else c->AssignInteger(row.Number);
                List(listing, true,
                     "constant " + name(row.Name) + " " + name(row.Text) + " " +
                         (row.IsText ? Literal(row.Chars) : std::to_string(row.Number)));
                break;
            }
            case TKsUnitRowKind::Routine:
            case TKsUnitRowKind::Intrinsic:
                compiler.DeclareHostRoutine(std::string(row.Text));
                List(listing, true, "routine " + name(row.Text));
                break;
        }
    }
}

}  // namespace korvex::ks
