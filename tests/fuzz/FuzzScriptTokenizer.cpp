// Script source text: the tokenizer must end on every input, and the type
// grammar must answer a type or a compile error, never crash or overflow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scriptengine/compiler/uKsCompilation.h"
#include "scriptengine/utils/uKsUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    korvex::ks::TKsPascalParser parser;
    parser.ReturnComments = size % 2 == 0;
    parser.SetText(text);
    for (std::size_t guard = 0; parser.TokenKind() != korvex::ks::TOK_EOF && guard <= size + 1; ++guard) parser.Next();
    if (parser.TokenKind() != korvex::ks::TOK_EOF) __builtin_trap();  // a tokenizer that never ends

    korvex::ks::TKsCompilation compilation;
    compilation.DeclareStandardTypes();
    try {
        compilation.DeclareTypeFromText("FUZZED", text);
    } catch (const std::exception&) {
        // a compile error is a fine answer
    }
    return 0;
}
