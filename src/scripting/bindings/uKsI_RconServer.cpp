#include "scripting/bindings/BindingUnits.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "core/Guards.h"
#include "game/Rcon.h"
#include "game/RconServer.h"
#include "scripting/Script.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

// What TRconServer.Create gives: the port of no protocol, whose listener
// operations are abstract.
class TAbstractRconServer final : public TRconServer {
public:
    TAbstractRconServer(std::int32_t ListenPort, const std::string& BindHost) : TRconServer(ListenPort, BindHost) {}
    std::string ClassName() const override { return "TRconServer"; }
    void SetEnabled(bool) override { throw EAbstractError("Abstract Error"); }
    bool GetEnabled() override { throw EAbstractError("Abstract Error"); }
    int BoundPort() override { return 0; }
};

// The ports this thread's request asked to switch off once its reply is out.
thread_local std::vector<THandle> tPendingOff;

bool PendingOff(const TRconServer& port) {
    return std::find(tPendingOff.begin(), tPendingOff.end(), port.Handle()) != tPendingOff.end();
}

bool DropPendingOff(THandle port) {
    auto it = std::find(tPendingOff.begin(), tPendingOff.end(), port);
    if (it == tPendingOff.end()) return false;
    tPendingOff.erase(it);
    return true;
}

bool GetEnabled(TRconServer& port) { return !PendingOff(port) && port.GetEnabled(); }

}  // namespace

// From a request of the port itself (its script's ONRCONCOMMAND) switching
// off would join the thread that asks: it waits until the reply is out, on
// the same thread, which the port then lets go instead of waiting for it.
void SetScriptPortEnabled(TRconServer& port, bool value) {
    if (!ServingScriptPort(&port)) {
        port.SetEnabled(value);
        return;
    }
    if (value) {
        if (!DropPendingOff(port.Handle())) port.SetEnabled(true);
        return;
    }
    if (PendingOff(port)) return;
    const THandle handle = port.Handle();
    TRconServer* raw = &port;
    const bool deferred = TRconServer::AfterReply([handle, raw] {
        if (!DropPendingOff(handle)) return;  // switched on again meanwhile
        // Freed by an earlier action of this request. Any other thread that
        // frees it waits for this one first, and sets Stopping() before.
        if (TObject::Resolve(handle) != raw) return;
        TAbortableHold hold(raw->Stopping());
        if (!hold.Held()) return;
        raw->SetEnabled(false);
    });
    if (deferred) tPendingOff.push_back(handle);
    else port.SetEnabled(false);
}

namespace {

// Behind the dropped OnRemoteCommand: a port's handler is C++, no script
// procedure value; a script's own ports call its ONRCONCOMMAND.
ks::TKsMethod GetOnRemoteCommand(TRconServer&) { return {}; }
void SetOnRemoteCommand(TRconServer&, const ks::TKsMethod&) {
    throw EInvalidOperation("A port calls the script's ONRCONCOMMAND");
}

const ks::TKsHostClass& ChallengeClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TChallenge>("TChallenge", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& RconServerClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TRconServer>("TRconServer", &ObjectHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_RconServer() {
    static const ks::TKsClassRows challenge{"TChallenge", "TObject", &ChallengeClass(), {
        ks::KsRowProperty("Id", "String", ks::KS_PROP_READ_ONLY, ks::KsMethod<&TChallenge::Id>()),
        ks::KsRowProperty("Data", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TChallenge::Data>(),
                          ks::KsMethod<&TChallenge::SetData>()),
        ks::KsRowProperty("PeerIp", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TChallenge::PeerIp>(),
                          ks::KsMethod<&TChallenge::SetPeerIp>()),
        ks::KsRowProperty("PeerPort", "Integer", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TChallenge::PeerPort>(),
                          ks::KsMethod<&TChallenge::SetPeerPort>()),
        ks::KsRowMethod("Function ChallengeAge : TDateTime", ks::KsMethod<&TChallenge::ChallengeAge>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TChallenge>()),
    }};
    // OnRemoteCommand names a type no unit declares: the compiler drops it.
    static const ks::TKsClassRows server{"TRconServer", "TObject", &RconServerClass(), {
        ks::KsRowProperty("OnRemoteCommand", "TOnRemoteCommand", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&GetOnRemoteCommand>(), ks::KsMethod<&SetOnRemoteCommand>()),
        ks::KsRowProperty("Enabled", "Boolean", ks::KS_PROP_READ_WRITE, ks::KsMethod<&GetEnabled>(),
                          ks::KsMethod<&SetScriptPortEnabled>()),
        ks::KsRowConstructor("Constructor Create( ListenPort : Integer; BindHost : String)",
                             KsScriptConstructor<TAbstractRconServer, std::int32_t, std::string>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_RconServer", {ks::KsUnitClass(challenge), ks::KsUnitClass(server)}};
    return unit;
}

}  // namespace korvex
