// Property accessors of a host class's public data member, for classes that
// keep a script property as a plain field (TScreenShot.Width, TBan.Reason):
//
//   KsRowProperty("Width", "Integer", KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Width>(),
//                 KsFieldWrite<&TScreenShot::Width>())
#pragma once

#include <utility>

#include "scriptengine/runtime/uKsHostBind.h"

namespace korvex {

namespace detail {

template <auto Field>
struct TKsField;

template <class C, class V, V C::*Field>
struct TKsField<Field> {
    static V Get(C& object) { return object.*Field; }
    static void Set(C& object, V value) { object.*Field = std::move(value); }
};

}  // namespace detail

template <auto Field>
const ks::TKsHostRoutine* KsFieldRead() {
    return ks::KsMethod<&detail::TKsField<Field>::Get>();
}

template <auto Field>
const ks::TKsHostRoutine* KsFieldWrite() {
    return ks::KsMethod<&detail::TKsField<Field>::Set>();
}

}  // namespace korvex
