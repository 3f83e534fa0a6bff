// The string list's text parsers on arbitrary text: Text, CommaText and
// DelimitedText must not crash, and writing what one read, then reading that
// again, gives the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StringList.h"

namespace {

using korvex::TStringList;

void SameList(const TStringList& a, const TStringList& b) {
    if (!a.Equals(b)) std::abort();
}

}  // namespace

// First byte: which parser; second and third: delimiter and quote.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    char delimiter = static_cast<char>(data[1]), quote = static_cast<char>(data[2]);
    TStringList first, second;
    switch (data[0] % 3) {
        case 0:
            first.SetText(text);
            second.SetText(first.Text());
            break;
        case 1:
            first.SetCommaText(text);
            second.SetCommaText(first.CommaText());
            break;
        default:
            for (TStringList* list : {&first, &second}) {
                list->SetDelimiter(delimiter);
                list->SetQuoteChar(quote);
            }
            first.SetDelimitedText(text);
            second.SetDelimitedText(first.DelimitedText());
            // A delimiter that is also the quote cannot be told apart from it.
            if (delimiter == quote) return 0;
            break;
    }
    SameList(first, second);
    return 0;
}
