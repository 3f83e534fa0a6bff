#include "scriptengine/compiler/uKsC_dll.h"

#include <array>
#include <string_view>

#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

constexpr std::array<std::string_view, 4> kConventions = {"REGISTER", "PASCAL", "CDECL", "STDCALL"};

bool ConventionCode(std::string_view word, std::uint8_t& code) {
    const std::string upper = UpperAscii(word);
    for (std::size_t i = 0; i < kConventions.size(); ++i)
        if (upper == kConventions[i]) {
            code = static_cast<std::uint8_t>(i);
            return true;
        }
    return false;
}

std::unique_ptr<TKsRegProc> Refuse(TKsPascalCompiler& compiler, const char* text) {
    compiler.ReportError("", ecCustomError, text);
    return nullptr;
}

}  // namespace

std::unique_ptr<TKsRegProc> DllExternalDecl(TKsPascalCompiler& compiler, const TKsParametersDecl& decl,
                                            const std::string&, const std::string& externalText) {
    const std::size_t at = externalText.rfind('@');
    if (at == std::string::npos) return Refuse(compiler, "Invalid External");
    const std::string function = externalText.substr(0, at);
    const std::string rest = externalText.substr(at + 1);
    std::string library = rest;
    std::uint8_t convention = KS_DLL_DEFAULT_CONVENTION;
    bool delayLoad = false;
    if (const std::size_t blank = rest.find(' '); blank != std::string::npos) {
        // The word after the library is the convention; a word after that is
        // DELAYLOAD or ignored.
        library = rest.substr(0, blank);
        const std::string after = rest.substr(blank + 1);
        const std::size_t next = after.find(' ');
        const std::string word = after.substr(0, next);
        if (next != std::string::npos) {
            const std::string last = after.substr(next + 1);
            delayLoad = UpperAscii(last.substr(0, last.find(' '))) == "DELAYLOAD";
        }
        if (!ConventionCode(word, convention)) return Refuse(compiler, "Invalid Calling Convention");
    }
    auto routine = std::make_unique<TKsRegProc>();
    routine->Signature = decl;
    routine->NameInOutput = false;
    routine->ImportData = "dll:" + library + std::string(1, '\0') + function + std::string(1, '\0') +
                          static_cast<char>(convention) + static_cast<char>(delayLoad ? 1 : 0) +
                          ParameterSignature(decl);
    return routine;
}

void InstallDllExternals(TKsPascalCompiler& compiler) { compiler.OnExternalDecl = DllExternalDecl; }

}  // namespace korvex::ks
