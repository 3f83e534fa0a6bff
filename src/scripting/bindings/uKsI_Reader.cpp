#include "scripting/bindings/BindingUnits.h"

#include "base/Exceptions.h"
#include "core/Enviroment.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/ReaderNet.h"
#include "game/Rcon.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

// What a script's TReader.Create and TReaderConnection.Create make: inputs
// without a transport, whose transport operations are abstract.
template <class Base>
class TAbstractTransport : public Base {
public:
    using Base::Base;
    void ReadRaw(std::string&) override { throw EAbstractError("Abstract Error"); }
    void WriteRaw(const std::string&) override { throw EAbstractError("Abstract Error"); }
};

class TAbstractReader final : public TAbstractTransport<TReader> {
public:
    TAbstractReader() : TAbstractTransport(false, false) {}
};

class TAbstractConnection final : public TAbstractTransport<TReaderConnection> {
public:
    TAbstractConnection() : TAbstractTransport(false) {}
};

// The declaration passes no mode: a script's file input is blocking, read
// by Readln, with no thread of its own.
TReaderFile* MakeFileInput(ks::TKsExec& exec, std::string fileName) {
    return AdoptScriptObject(exec, std::make_unique<TReaderFile>(fileName, true));
}

// ---- Wrappers where C++ differs

TEnviroment* EnviromentOf(TReader& input) { return &input.Enviroment(); }

// The script runs under the global lock: an input that its own thread reads
// would lose lines to it, or block the daemon on its descriptor.
std::string ScriptReadln(TReader& input) {
    if (input.ReadByOwnThread())
        throw EInvalidOperation("Input \"" + input.Name() + "\" is read by its own thread; Readln is refused");
    return input.Readln();
}

// An input another list holds stays there: it leaves only the list its
// Parent names when it goes, so a second list would keep a freed entry. A
// network input that joins "input" starts reading as "add" starts it.
bool ScriptAdd(TReaderList& list, TReader* input) {
    if (!input || input->Parent()) return false;
    if (!list.Add(input)) return false;
    if (&list == GetReaderList() && (dynamic_cast<TReaderTcp*>(input) || dynamic_cast<TReaderUdp*>(input)))
        input->StartThread();
    return true;
}

// As a node's Remove: only what this script made leaves a list, since a
// daemon input let go of would run on where no list closes or frees it.
void ScriptRemove(ks::TKsExec& exec, TReaderList& list, TReader* input) {
    if (input && MadeByScript(exec, *input)) list.Remove(input);
}

bool ScriptHas(TReaderList& list, TReader* input) { return input && list.Has(input); }

// ---- Host classes

const ks::TKsHostClass& ReaderListClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderList>("TReaderList", &ObjectHostClass());
    return c;
}
const ks::TKsHostClass& ReaderClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReader>("TReader", &ObjectHostClass());
    return c;
}
const ks::TKsHostClass& ConnectionClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderConnection>("TReaderConnection", &ReaderClass());
    return c;
}
const ks::TKsHostClass& StdInClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderStdIn>("TReaderStdIn", &ConnectionClass());
    return c;
}
const ks::TKsHostClass& TcpClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderTcp>("TReaderTcp", &ConnectionClass());
    return c;
}
const ks::TKsHostClass& TcpConnectionClass() {
    static const ks::TKsHostClass c =
        ks::KsHostClass<TReaderTcpConnection>("TReaderTcpConnection", &ConnectionClass());
    return c;
}
const ks::TKsHostClass& UdpClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderUdp>("TReaderUdp", &ReaderClass());
    return c;
}
const ks::TKsHostClass& FileClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderFile>("TReaderFile", &ConnectionClass());
    return c;
}
const ks::TKsHostClass& DaemonClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TReaderDaemon>("TReaderDaemon", &ConnectionClass());
    return c;
}

constexpr std::string_view kRun = "Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string";

}  // namespace

const ks::TKsBindingUnit& uKsI_Reader() {
    using namespace ks;
    static const TKsClassRows list{"TReaderList", "TObject", &ReaderListClass(), {
        KsRowProperty("Reader", "TReader integer", KS_PROP_READ_ONLY, KsMethod<&TReaderList::Reader>()),
        KsRowProperty("Path", "String", KS_PROP_READ_WRITE, KsMethod<&TReaderList::Path>(),
                      KsMethod<&TReaderList::SetPath>()),
        KsRowMethod("Function Count : Integer", KsMethod<&TReaderList::Count>()),
        KsRowMethod(kRun, KsMethod<&TReaderList::Run>()),
        KsRowMethod("Function FindByID( Id : Integer) : TReader", KsMethod<&TReaderList::FindByID>()),
        KsRowMethod("Function FindByName( Name : String) : TReader", KsMethod<&TReaderList::FindByName>()),
        KsRowMethod("Procedure Clear", KsMethod<&TReaderList::Clear>()),
        KsRowMethod("Function GetNewId : Integer", KsMethod<&TReaderList::GetNewId>()),
        KsRowMethod("Function Settings : String", KsMethod<&TReaderList::Settings>()),
        KsRowMethod("Function Add( R : TReader) : boolean", KsMethod<&ScriptAdd>()),
        KsRowMethod("Function Has( R : TReader) : Boolean", KsMethod<&ScriptHas>()),
        KsRowMethod("Procedure Remove( R : TReader)", KsMethod<&ScriptRemove>()),
        KsRowConstructor("Constructor Create", KsScriptConstructor<TReaderList>()),
    }};
    static const TKsClassRows reader{"TReader", "TObject", &ReaderClass(), {
        KsRowProperty("Enabled", "Boolean", KS_PROP_READ_WRITE, KsMethod<&TReader::Enabled>(),
                      KsMethod<&TReader::SetEnabled>()),
        KsRowProperty("Enviroment", "TEnviroment", KS_PROP_READ_ONLY, KsMethod<&EnviromentOf>()),
        KsRowProperty("LinesSent", "Integer", KS_PROP_READ_ONLY, KsMethod<&TReader::LinesSent>()),
        KsRowProperty("LinesRecv", "Integer", KS_PROP_READ_ONLY, KsMethod<&TReader::LinesRecv>()),
        KsRowProperty("Id", "Integer", KS_PROP_READ_ONLY, KsMethod<&TReader::Id>()),
        KsRowProperty("Name", "String", KS_PROP_READ_WRITE, KsMethod<&TReader::Name>(),
                      KsMethod<&TReader::SetName>()),
        KsRowProperty("Parent", "TReaderList", KS_PROP_READ_ONLY, KsMethod<&TReader::Parent>()),
        KsRowMethod("Function Path : String", KsMethod<&TReader::Path>()),
        KsRowVirtual("Function Info : String", KsMethod<&TReader::Info>()),
        KsRowVirtual("Function Settings : String", KsMethod<&TReader::Settings>()),
        KsRowMethod("Function Statistics : String", KsMethod<&TReader::Statistics>()),
        KsRowVirtual("Function Readln : String", KsMethod<&ScriptReadln>()),
        KsRowMethod("Procedure Writeln( Line : String)", KsMethod<&TReader::Writeln>()),
        KsRowVirtual(kRun, KsMethod<&TReader::Run>()),
        KsRowConstructor("Constructor Create", KsScriptConstructor<TAbstractReader>()),
    }};
    static const TKsClassRows connection{"TReaderConnection", "TReader", &ConnectionClass(), {
        KsRowConstructor("Constructor Create", KsScriptConstructor<TAbstractConnection>()),
    }};
    static const TKsClassRows stdIn{"TReaderStdIn", "TReaderConnection", &StdInClass(), {
        KsRowConstructor("Constructor Create", KsScriptConstructor<TReaderStdIn>()),
        KsRowMethod("Function Info : String", KsMethod<&TReaderStdIn::Info>()),
        KsRowMethod("Function Settings : String", KsMethod<&TReaderStdIn::Settings>()),
    }};
    static const TKsClassRows tcp{"TReaderTcp", "TReaderConnection", &TcpClass(), {
        KsRowMethod("Procedure DisconnectAll", KsMethod<&TReaderTcp::DisconnectAll>()),
        KsRowMethod(kRun, KsMethod<&TReader::Run>()),
        KsRowMethod("Function Info : String", KsMethod<&TReaderTcp::Info>()),
        KsRowMethod("Function Settings : String", KsMethod<&TReaderTcp::Settings>()),
        KsRowConstructor("Constructor Create( Port : Integer; BindHost : String)",
                         KsScriptConstructor<TReaderTcp, std::int32_t, std::string>()),
    }};
    static const TKsClassRows tcpConnection{"TReaderTcpConnection", "TReaderConnection", &TcpConnectionClass(), {
        KsRowProperty("PeerIp", "String", KS_PROP_READ_ONLY, KsMethod<&TReaderTcpConnection::PeerIp>()),
        KsRowProperty("Ip", "String", KS_PROP_READ_ONLY, KsMethod<&TReaderTcpConnection::Ip>()),
        KsRowProperty("Port", "Integer", KS_PROP_READ_ONLY, KsMethod<&TReaderTcpConnection::Port>()),
        KsRowProperty("PeerPort", "Integer", KS_PROP_READ_ONLY, KsMethod<&TReaderTcpConnection::PeerPort>()),
        KsRowMethod("Function Info : String", KsMethod<&TReaderTcpConnection::Info>()),
        KsRowMethod("Function Settings : String", KsMethod<&TReaderTcpConnection::Settings>()),
    }};
    static const TKsClassRows udp{"TReaderUdp", "TReader", &UdpClass(), {
        KsRowMethod("Function Info : String", KsMethod<&TReaderUdp::Info>()),
        KsRowMethod("Function Settings : String", KsMethod<&TReaderUdp::Settings>()),
        KsRowConstructor("Constructor Create( Port : Integer; BindHost : String)",
                         KsScriptConstructor<TReaderUdp, std::int32_t, std::string>()),
    }};
    static const TKsClassRows file{"TReaderFile", "TReaderConnection", &FileClass(), {
        KsRowMethod("Function Settings : String", KsMethod<&TReaderFile::Settings>()),
        KsRowMethod("Function Info : String", KsMethod<&TReaderFile::Info>()),
        KsRowConstructor("Constructor Create( Filename : String)", KsFunction<&MakeFileInput>()),
    }};
    static const TKsClassRows daemon{"TReaderDaemon", "TReaderConnection", &DaemonClass(), {
        KsRowMethod("Function Settings : String", KsMethod<&TReaderDaemon::Settings>()),
        KsRowMethod("Function Info : String", KsMethod<&TReaderDaemon::Info>()),
        KsRowConstructor("Constructor Create( Command : String)", KsScriptConstructor<TReaderDaemon, std::string>()),
    }};
    static const TKsBindingUnit unit{"uKsI_Reader", {
        KsUnitPlaceholder("TReaderList"),
        KsUnitPlaceholder("TReader"),
        KsUnitClass(list),
        KsUnitClass(reader),
        KsUnitClass(connection),
        KsUnitClass(stdIn),
        KsUnitClass(tcp),
        KsUnitClass(tcpConnection),
        KsUnitClass(udp),
        KsUnitClass(file),
        KsUnitClass(daemon),
        KsUnitRoutine("Function GetReaderList : TReaderList", KsFunction<&GetReaderList>()),
    }};
    return unit;
}

}  // namespace korvex
