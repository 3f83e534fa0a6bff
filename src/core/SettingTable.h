// Setting tables: a class that keeps named settings in its variables declares
// each of them once, as a row {name, value at creation, value when unset
// everywhere, saved, listed, help row}. Its constructor, its settings file,
// its listing and its help read the rows:
//
//     inline constexpr TSetting kThingSettings[] = {
//         {.Name = "Width", .Initial = 63, .Help = {"Width <length>", "Var: width"}},
//         {.Name = "Map", .Saved = false},
//     };
//     TThing::TThing() { SetInitialValues(*Variables(), kThingSettings); }
//     bool TThingVariable::IsVariableSaved(const std::string& name) { return SettingSaved(kThingSettings, name); }
//
// Names compare ignoring case, as variables do. A name that has no row is
// saved and listed. Rows are data and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CommandTable.h"
#include "core/StringFunctions.h"
#include "core/Variables.h"

namespace korvex {

// A value of a row: none, a text or an integer.
struct TSettingValue {
    const char* Text = nullptr;
    std::int32_t Number = 0;
    bool IsNumber = false;

    constexpr TSettingValue() = default;
    constexpr TSettingValue(const char* text) : Text(text) {}                    // NOLINT: rows give plain values
    constexpr TSettingValue(std::int32_t number) : Number(number), IsNumber(true) {}  // NOLINT
    constexpr bool Given() const { return Text != nullptr || IsNumber; }
    // The value as a variable stores it (the empty text for none).
    std::string AsText() const { return IsNumber ? std::to_string(Number) : std::string(Text ? Text : ""); }
};

// A named value that scripts see as a constant: a String or a LongInt.
struct TNamedValue {
    const char* Name = "";
    TSettingValue Value = {};
};

struct TSetting {
    const char* Name = "";
    // Set in the variables when the object is created.
    TSettingValue Initial = {};
    // What a lookup answers when no variable on its way has the name.
    TSettingValue Fallback = {};
    bool Saved = true;
    bool Listed = true;
    THelp Help = {};
};

namespace setting_detail {
const TSetting* Find(const TSetting* rows, std::size_t count, const std::string& name);

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}
}  // namespace setting_detail

// Checks what the compiler can: every row named, no name twice (ignoring
// case, as lookups do).
template <std::size_t N>
constexpr bool SettingsWellFormed(const TSetting (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!rows[i].Name || !*rows[i].Name) return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (setting_detail::SameName(rows[i].Name, rows[j].Name)) return false;
    }
    return true;
}

template <std::size_t N>
const TSetting* FindSetting(const TSetting (&rows)[N], const std::string& name) {
    return setting_detail::Find(rows, N, name);
}

template <std::size_t N>
bool SettingSaved(const TSetting (&rows)[N], const std::string& name) {
    const TSetting* row = FindSetting(rows, name);
    return !row || row->Saved;
}

template <std::size_t N>
bool SettingListed(const TSetting (&rows)[N], const std::string& name) {
    const TSetting* row = FindSetting(rows, name);
    return !row || row->Listed;
}

// Every row's value at creation, in row order.
template <std::size_t N>
void SetInitialValues(TVariable& variables, const TSetting (&rows)[N]) {
    for (const TSetting& row : rows)
        if (row.Initial.Given()) variables.SetPair(row.Name, row.Initial.AsText());
}

}  // namespace korvex
