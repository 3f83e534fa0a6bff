#include "core/CommandTable.h"

#include <cstring>

namespace korvex {

namespace table_detail {

namespace {

template <class TSame>
bool AnyWord(const char* words, TSame same) {
    const char* p = words;
    while (*p) {
        const char* end = std::strchr(p, ' ');
        if (!end) end = p + std::strlen(p);
        if (same(std::string(p, end))) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

}  // namespace

bool HasWord(const char* words, const std::string& word) {
    return AnyWord(words, [&](const std::string& w) { return InsensitiveCompare(w, word); });
}

bool Exactly(const char* words, const std::string& word) {
    return AnyWord(words, [&](const std::string& w) { return w == word; });
}

std::string WithType(const char* text, const std::string& type) { return StrRep(text, "{type}", type); }

std::optional<std::string> WrongCount(const TParams& count, std::size_t given) {
    if (given < count.Min) return std::string(count.TooFew);
    if (given > count.Max) return std::string(count.TooMany);
    return std::nullopt;
}

}  // namespace table_detail

std::string HelpHeader(std::size_t width) {
    return HelpLine("Commands available", "Description", width) + HelpLine("------------------", "-----------", width);
}

std::string AllHeading(int id, const std::string& name) { return "[" + std::to_string(id) + "] " + name + SeparatorChar; }

}  // namespace korvex
