// Any value a variable or an alias holds, saved and loaded back: the saved
// text is one line, loading it runs one command, and the value comes back as
// it was, less what a saved line cannot carry (double quotes dropped; CR, LF
// and NUL as blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/StringFunctions.h"
#include "core/Variables.h"

namespace {

std::string Carried(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"') continue;
        out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    }
    return out;
}

// The saved text of one entry, loaded into an emptied list; aborts unless it
// is one line that sets one entry to the carried value.
template <class List>
void RoundTrip(List& list, const std::string& value) {
    list.Clear();
    list.SetPair("v", value);
    const std::string saved = list.Settings();
    const korvex::TStringArray lines = korvex::SplitLines(saved);
    if (lines.size() != 1 || saved.back() != '\n') std::abort();
    list.Clear();
    korvex::Execute(lines[0], nullptr);
    if (list.Count() != 1 || list.GetPair("v") != Carried(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::CreateGlobalAlias();
    korvex::CreateGlobalVariableList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string value(reinterpret_cast<const char*>(data), size);
    korvex::TLockHold hold(korvex::GlobalCommandLock());
    RoundTrip(*korvex::GetGlobalVariableList(), value);
    RoundTrip(*korvex::GetGlobalAlias(), value);
    return 0;
}
