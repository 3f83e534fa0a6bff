// Splitting, wrapping and wildcard matching of arbitrary text: none may crash,
// hang or read past its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/StringFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::size_t cut = text.size() ? data[0] % (text.size() + 1) : 0;
    std::string left = text.substr(0, cut), right = text.substr(cut);
    korvex::Explode(text, ' ', '"');
    korvex::WildCompare(left, right);
    korvex::WordWrap(text, data[1] % 16, data[1] % 40);
    korvex::TrimWSQuoteStr(text);
    korvex::StrRep(left, right, "x");
    korvex::ParseSquareBracketedNumber(text);
    korvex::RemoveEmptyLines(text);
    std::string ip, port;
    korvex::BreakAddress(text, ip, port);
    return 0;
}
