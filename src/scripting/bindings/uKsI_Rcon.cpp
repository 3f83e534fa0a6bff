#include "scripting/bindings/BindingUnits.h"

#include <cstdint>
#include <string>

#include "game/Rcon.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

constexpr std::string_view kSendRCon = "Function SendRCon( Cmd, Password : String; var Response : String) : Boolean";

template <class C>
const ks::TKsHostClass& HostClass(const char* name, const ks::TKsHostClass* parent) {
    static const ks::TKsHostClass c = ks::KsHostClass<C>(name, parent);
    return c;
}

const ks::TKsHostClass& RconClass() { return HostClass<TRcon>("TRcon", &ObjectHostClass()); }
const ks::TKsHostClass& VelmorClass() { return HostClass<TVelmor>("TVelmor", &RconClass()); }

// The constructor scripts call is TRcon's; each game class binds its own
// "Create", so the class named at the call is the one made, with that
// game's default options.
template <class C>
const ks::TKsHostRoutine* Make() {
    return KsScriptConstructor<C, std::string, std::int32_t>();
}

// A game class: its own exchange under the inherited name.
template <class C>
ks::TKsClassRows GameRows(std::string_view name, const ks::TKsHostClass& host) {
    return {name, "TRcon", &host, {
        ks::KsRowMethod(kSendRCon, ks::KsMethod<&C::SendRCon>()),
        ks::KsRowFactory("Create", Make<C>()),
    }};
}

}  // namespace

// No row for the Source client: it is TCP and game servers alone build it.
const ks::TKsBindingUnit& uKsI_Rcon() {
    static const ks::TKsClassRows rcon{"TRcon", "TObject", &RconClass(), {
        ks::KsRowConstructor("Constructor Create( Server : String; Port : Integer)", Make<TRcon>()),
        ks::KsRowVirtual(kSendRCon, ks::KsMethod<&TRcon::SendRCon>()),
    }};
    static const ks::TKsClassRows gorvin =
        GameRows<TGorvin>("TGorvin", HostClass<TGorvin>("TGorvin", &RconClass()));
    static const ks::TKsClassRows mohaa =
        GameRows<TMOHAARcon>("TMOHAARcon", HostClass<TMOHAARcon>("TMOHAARcon", &RconClass()));
    static const ks::TKsClassRows velmor = GameRows<TVelmor>("TVelmor", VelmorClass());
    static const ks::TKsClassRows jaskel =
        GameRows<TJaskel>("TJaskel", HostClass<TJaskel>("TJaskel", &RconClass()));
    // Quake 3 declares nothing of its own: the exchange is Enemy Territory's.
    static const ks::TKsClassRows lumbra{"TLumbra", "TVelmor", &HostClass<TLumbra>("TLumbra", &VelmorClass()), {
        ks::KsRowFactory("Create", Make<TLumbra>()),
    }};
    static const ks::TKsClassRows bf = GameRows<TBFRCON>("TBFRCON", HostClass<TBFRCON>("TBFRCON", &RconClass()));
    static const ks::TKsBindingUnit unit{"uKsI_Rcon", {
        ks::KsUnitClass(rcon), ks::KsUnitClass(gorvin), ks::KsUnitClass(mohaa), ks::KsUnitClass(velmor),
        ks::KsUnitClass(jaskel), ks::KsUnitClass(lumbra), ks::KsUnitClass(bf),
    }};
    return unit;
}

}  // namespace korvex
