#include "scripting/bindings/BindingUnits.h"

#include "core/Writer.h"
#include "game/Rcon.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

// What a script's TWriter.Create makes: the writer is abstract, so its
// delivery refuses.
class TScriptWriter : public TWriter {
public:
    void WriteRaw(const std::string&, int) override { throw EAbstractError("Abstract Error"); }
};

// A writer in a list delivers under the list's lock on other threads: what a
// script changes or writes goes under that lock too.
class TWriterAccess : public TWriter {
public:
    using TWriter::TListHold;
};
using THold = TWriterAccess::TListHold;

const ks::TKsHostClass& WriterHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TWriter>("TWriter", &ObjectHostClass());
    return c;
}

std::string GetTimeStampString(TWriter& w) { return w.TimeStampString; }
void SetTimeStampString(TWriter& w, const std::string& value) {
    THold hold(w);
    w.TimeStampString = value;
}
void SetTimeStamp(TWriter& w, bool value) {
    THold hold(w);
    w.SetTimeStamp(value);
}
std::int32_t GetId(TWriter& w) { return w.Id; }
void SetId(TWriter& w, std::int32_t value) {
    THold hold(w);
    w.Id = value;
}
std::string GetName(TWriter& w) { return w.Name; }
void SetName(TWriter& w, const std::string& value) {
    THold hold(w);
    w.Name = value;
}
bool GetEnabled(TWriter& w) { return w.Enabled; }
void SetEnabled(TWriter& w, bool value) {
    THold hold(w);
    w.Enabled = value;
}
void Writeln(TWriter& w, const std::string& line, std::int32_t messageType) {
    THold hold(w);
    w.Writeln(line, messageType);
}
std::string Settings(TWriter& w) {
    THold hold(w);
    return w.Settings();
}
std::string Info(TWriter& w) {
    THold hold(w);
    return w.Info();
}

TWriter* MakeWriter(ks::TKsExec& exec) {
    return AdoptScriptObject<TWriter>(exec, std::make_unique<TScriptWriter>());
}

}  // namespace

const ks::TKsBindingUnit& uKsI_Writer() {
    using namespace ks;
    static const TKsClassRows writer{"TWriter", "TObject", &WriterHostClass(), {
        KsRowProperty("Path", "String", KS_PROP_READ_ONLY, KsMethod<&TWriter::Path>()),
        KsRowProperty("TimeStampString", "String", KS_PROP_READ_WRITE, KsMethod<&GetTimeStampString>(),
                      KsMethod<&SetTimeStampString>()),
        KsRowProperty("TimeStamp", "Boolean", KS_PROP_READ_WRITE, KsMethod<&TWriter::GetTimeStamp>(),
                      KsMethod<&SetTimeStamp>()),
        KsRowProperty("Id", "Integer", KS_PROP_READ_WRITE, KsMethod<&GetId>(), KsMethod<&SetId>()),
        KsRowProperty("Name", "String", KS_PROP_READ_WRITE, KsMethod<&GetName>(), KsMethod<&SetName>()),
        KsRowProperty("Enabled", "Boolean", KS_PROP_READ_WRITE, KsMethod<&GetEnabled>(), KsMethod<&SetEnabled>()),
        // Run takes the list's lock itself.
        KsRowVirtual("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                     KsMethod<&TWriter::Run>()),
        KsRowVirtual("Function Settings : String", KsMethod<&Settings>()),
        KsRowMethod("Procedure Writeln( Line : String; MessageType : Integer)", KsMethod<&Writeln>()),
        KsRowVirtual("Function Info : String", KsMethod<&Info>()),
        KsRowConstructor("Constructor Create", KsFunction<&MakeWriter>()),
    }};
    static const TKsBindingUnit unit{"uKsI_Writer", {KsUnitClass(writer)}};
    return unit;
}

void BindUndeclaredRoutines(ks::TKsExec& exec) {
    // The global list "log": no compile half declares it, so no script can
    // name it.
    ks::BindHostFunction(exec, ks::KsFunction<&GetWriterList>(), "GETWRITERLIST", ks::KS_CC_REGISTER);
}

}  // namespace korvex
