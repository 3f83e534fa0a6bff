#include "scripting/bindings/BindingUnits.h"

#include "core/StringList.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsRunErrors.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

const ks::TKsHostClass& PersistentHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TPersistent>("TPersistent", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& StringListHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TStringList>("TStringList", &PersistentHostClass());
    return c;
}

THandle HandleOf(const TObject* object) { return object ? object->Handle() : 0; }

// The list keeps handles: a script sees an object freed since as nil.
TObject* GetObjects(TStringList& list, std::int32_t index) { return TObject::Resolve(list.Objects(index)); }
void SetObjects(TStringList& list, std::int32_t index, TObject* object) { list.SetObjects(index, HandleOf(object)); }
std::int32_t AddObject(TStringList& list, const std::string& s, TObject* object) {
    return list.AddObject(s, HandleOf(object));
}
void InsertObject(TStringList& list, std::int32_t index, const std::string& s, TObject* object) {
    list.InsertObject(index, s, HandleOf(object));
}
std::int32_t IndexOfObject(TStringList& list, TObject* object) { return list.IndexOfObject(HandleOf(object)); }
TObject* GetStringsAdapter(TStringList& list) { return TObject::Resolve(list.StringsAdapter()); }
void SetStringsAdapter(TStringList& list, TObject* adapter) { list.SetStringsAdapter(HandleOf(adapter)); }

// A size from a script is checked against the engine's limit for one value
// before the list reserves anything.
void SetCapacity(TStringList& list, std::int32_t capacity) {
    if (capacity >= list.Count()) ks::CheckScriptAllocation(capacity, sizeof(TStringItem));
    list.SetCapacity(capacity);
}

void LoadFromFile(TStringList& list, const std::string& fileName) {
    CheckScriptReadableFile(fileName);
    list.LoadFromFile(fileName);
}

void SetText(TStringList& list, const std::string& text) { list.SetText(text.c_str()); }
void SetFullText(TStringList& list, const std::string& text) { list.SetText(text); }

void AddStrings(TStringList& list, TStringList* strings) { list.AddStrings(NonNil(strings, "Strings")); }
bool Equals(TStringList& list, TStringList* strings) { return strings && list.Equals(*strings); }

// No stream class exists for scripts: the members stay bound, and refuse.
[[noreturn]] void NoStreams() { throw EInvalidOperation("Streams are not available to scripts"); }
void LoadFromStream(TStringList&, TObject*) { NoStreams(); }
void SaveToStream(TStringList&, TObject*) { NoStreams(); }

// A script's event handler kept on the list; it does nothing once the
// script's load is gone.
struct TScriptNotify {
    ks::TKsMethod Method;
    void operator()(TStringList& list) const {
        if (Method.Target()) Method.Call<void>(&list);
    }
};

ks::TKsMethod NotifyOf(const TStringList::TNotifyEvent& event) {
    const TScriptNotify* notify = event.target<TScriptNotify>();
    return notify ? notify->Method : ks::TKsMethod();
}
TStringList::TNotifyEvent NotifyFor(const ks::TKsMethod& method) {
    if (!method.Assigned()) return nullptr;
    return TScriptNotify{method};
}
ks::TKsMethod GetOnChange(TStringList& list) { return NotifyOf(list.OnChange); }
void SetOnChange(TStringList& list, ks::TKsMethod method) { list.OnChange = NotifyFor(method); }
ks::TKsMethod GetOnChanging(TStringList& list) { return NotifyOf(list.OnChanging); }
void SetOnChanging(TStringList& list, ks::TKsMethod method) { list.OnChanging = NotifyFor(method); }

void CustomSort(TStringList& list, ks::TKsMethod compare) {
    if (!compare.Assigned()) return;
    list.CustomSort([compare](TStringList& l, int index1, int index2) {
        return compare.Call<std::int32_t>(&l, std::int32_t{index1}, std::int32_t{index2});
    });
}

}  // namespace

const ks::TKsBindingUnit& uKsI_Utils() {
    using namespace ks;
    using L = TStringList;
    static const TKsClassRows persistent{"TPersistent", "TObject", &PersistentHostClass(), {
        KsRowConstructor("Constructor Create", KsScriptConstructor<TPersistent>()),
        KsRowVirtual("Procedure Assign( Source : TPersistent)", KsMethod<&TPersistent::Assign>()),
        KsRowVirtual("Function GetNamePath : string", KsMethod<&TPersistent::GetNamePath>()),
    }};
    static const TKsClassRows stringList{"TStringList", "TPersistent", &StringListHostClass(), {
        KsRowProperty("Capacity", "Integer", KS_PROP_READ_WRITE, KsMethod<&L::Capacity>(), KsMethod<&SetCapacity>()),
        KsRowProperty("CommaText", "string", KS_PROP_READ_WRITE, KsMethod<&L::CommaText>(),
                      KsMethod<&L::SetCommaText>()),
        KsRowProperty("Count", "Integer", KS_PROP_READ_ONLY, KsMethod<&L::Count>()),
        KsRowProperty("Delimiter", "Char", KS_PROP_READ_WRITE, KsMethod<&L::Delimiter>(), KsMethod<&L::SetDelimiter>()),
        KsRowProperty("DelimitedText", "string", KS_PROP_READ_WRITE, KsMethod<&L::DelimitedText>(),
                      KsMethod<&L::SetDelimitedText>()),
        KsRowProperty("Names", "string Integer", KS_PROP_READ_ONLY, KsMethod<&L::Names>()),
        KsRowProperty("Objects", "TObject Integer", KS_PROP_READ_WRITE, KsMethod<&GetObjects>(),
                      KsMethod<&SetObjects>()),
        KsRowProperty("QuoteChar", "Char", KS_PROP_READ_WRITE, KsMethod<&L::QuoteChar>(), KsMethod<&L::SetQuoteChar>()),
        KsRowProperty("Values", "string string", KS_PROP_READ_WRITE, KsMethod<&L::Values>(), KsMethod<&L::SetValues>()),
        // The default property, so that sl[i] reads and writes an entry.
        KsRowProperty("Strings", "string Integer", KS_PROP_READ_WRITE, KsMethod<&L::Strings>(),
                      KsMethod<&L::SetStrings>(), true),
        KsRowProperty("Text", "string", KS_PROP_READ_WRITE, KsMethod<&L::Text>(), KsMethod<&SetFullText>()),
        KsRowProperty("StringsAdapter", "IStringsAdapter", KS_PROP_READ_WRITE, KsMethod<&GetStringsAdapter>(),
                      KsMethod<&SetStringsAdapter>()),
        KsRowProperty("Duplicates", "TDuplicates", KS_PROP_READ_WRITE, KsMethod<&L::Duplicates>(),
                      KsMethod<&L::SetDuplicates>()),
        KsRowProperty("Sorted", "Boolean", KS_PROP_READ_WRITE, KsMethod<&L::Sorted>(), KsMethod<&L::SetSorted>()),
        KsRowProperty("CaseSensitive", "Boolean", KS_PROP_READ_WRITE, KsMethod<&L::CaseSensitive>(),
                      KsMethod<&L::SetCaseSensitive>()),
        KsRowProperty("OnChange", "TNotifyEvent", KS_PROP_READ_WRITE, KsMethod<&GetOnChange>(),
                      KsMethod<&SetOnChange>()),
        KsRowProperty("OnChanging", "TNotifyEvent", KS_PROP_READ_WRITE, KsMethod<&GetOnChanging>(),
                      KsMethod<&SetOnChanging>()),
        KsRowMethod("Procedure Append( const S : string)", KsMethod<&L::Append>()),
        KsRowVirtual("Procedure AddStrings( Strings : TStrings)", KsMethod<&AddStrings>()),
        KsRowMethod("Procedure BeginUpdate", KsMethod<&L::BeginUpdate>()),
        KsRowMethod("Procedure EndUpdate", KsMethod<&L::EndUpdate>()),
        KsRowMethod("Function Equals( Strings : TStrings) : Boolean", KsMethod<&Equals>()),
        KsRowVirtual("Function GetText : PChar", KsMethod<&L::GetText>()),
        KsRowVirtual("Function IndexOfName( const Name : string) : Integer", KsMethod<&L::IndexOfName>()),
        KsRowVirtual("Function IndexOfObject( AObject : TObject) : Integer", KsMethod<&IndexOfObject>()),
        KsRowVirtual("Procedure LoadFromFile( const FileName : string)", KsMethod<&LoadFromFile>()),
        KsRowVirtual("Procedure LoadFromStream( Stream : TStream)", KsMethod<&LoadFromStream>()),
        KsRowVirtual("Procedure Move( CurIndex, NewIndex : Integer)", KsMethod<&L::Move>()),
        KsRowVirtual("Procedure SaveToFile( const FileName : string)", KsMethod<&L::SaveToFile>()),
        KsRowVirtual("Procedure SaveToStream( Stream : TStream)", KsMethod<&SaveToStream>()),
        KsRowVirtual("Procedure SetText( Text : PChar)", KsMethod<&SetText>()),
        KsRowMethod("Function Add( const S : string) : Integer", KsMethod<&L::Add>()),
        KsRowMethod("Function AddObject( const S : string; AObject : TObject) : Integer", KsMethod<&AddObject>()),
        KsRowMethod("Procedure Clear", KsMethod<&L::Clear>()),
        KsRowMethod("Procedure Delete( Index : Integer)", KsMethod<&L::Delete>()),
        KsRowMethod("Procedure Exchange( Index1, Index2 : Integer)", KsMethod<&L::Exchange>()),
        KsRowVirtual("Function Find( const S : string; var Index : Integer) : Boolean", KsMethod<&L::Find>()),
        KsRowMethod("Function IndexOf( const S : string) : Integer", KsMethod<&L::IndexOf>()),
        KsRowMethod("Procedure Insert( Index : Integer; const S : string)", KsMethod<&L::Insert>()),
        KsRowMethod("Procedure InsertObject( Index : Integer; const S : string; AObject : TObject)",
                    KsMethod<&InsertObject>()),
        KsRowVirtual("Procedure Sort", KsMethod<&L::Sort>()),
        KsRowVirtual("Procedure CustomSort( Compare : TStringListSortCompare)", KsMethod<&CustomSort>()),
        // Made through TPersistent's constructor.
        KsRowFactory("Create", KsScriptConstructor<TStringList>()),
    }};
    static const TKsBindingUnit unit{"uKsI_Utils", {KsUnitClass(persistent), KsUnitClass(stringList)}};
    return unit;
}

}  // namespace korvex
