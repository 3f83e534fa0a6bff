#include "scriptengine/compiler/uKsC_Bindings.h"

#include "scriptengine/compiler/uKsClassImport.h"

namespace korvex::ks {

namespace {

void DeclareClassRows(TKsPascalCompiler& compiler, const TKsClassRows& rows) {
    TKsCompileTimeClass* parent = rows.Parent.empty() ? nullptr : compiler.LookupClass(rows.Parent);
    TKsCompileTimeClass* cls = compiler.DeclareClass(parent, rows.Name);
    // Properties first, then methods and constructors, each in row order.
    for (const TKsMemberRow& m : rows.Members) {
        if (m.Kind != TKsRowKind::Property) continue;
        const std::uint8_t access = m.Access == KS_PROP_READ_ONLY ? PROP_READ_ONLY : PROP_READ_WRITE;
        if (cls->DeclareProperty(m.Text, std::string(m.TypeText), access) && m.Default) cls->MarkDefaultProperty(m.Text);
    }
    for (const TKsMemberRow& m : rows.Members)
        if (m.Kind == TKsRowKind::Method || m.Kind == TKsRowKind::Virtual || m.Kind == TKsRowKind::Constructor)
            cls->DeclareMethod(std::string(m.Text));
}

}  // namespace

void DeclareBindingUnit(TKsPascalCompiler& compiler, const TKsBindingUnit& unit) {
    for (const TKsUnitRow& row : unit.Rows) {
        switch (row.Kind) {
            case TKsUnitRowKind::Placeholder: compiler.DeclareClass(compiler.LookupClass(row.Text), row.Name); break;
            case TKsUnitRowKind::Class:
                if (row.Class) DeclareClassRows(compiler, *row.Class);
                break;
            case TKsUnitRowKind::Type: compiler.DeclareTypeFromText(row.Name, std::string(row.Text)); break;
            case TKsUnitRowKind::Constant: {
                TKsConstant* c = compiler.DeclareConstant(row.Name, row.Text);
                if (row.IsText) c->AssignText(std::string(row.Chars));
                else c->AssignInteger(row.Number);
                break;
            }
            case TKsUnitRowKind::Routine:
            case TKsUnitRowKind::Intrinsic: compiler.DeclareHostRoutine(std::string(row.Text)); break;
        }
    }
}

}  // namespace korvex::ks
