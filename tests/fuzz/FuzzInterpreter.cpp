// Command lines from any input: splitting, keywords, paths, aliases, variables
// and back-quote substitution must answer text (or raise a reported error),
// never crash, hang or recurse without end; so must the log's password masker. Runs in a temporary directory so
// "save" writes nowhere that matters.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/Masking.h"
#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Variables.h"
#include "core/Writer.h"

namespace {
char gWorkDir[] = "/tmp/korvex-fuzz-XXXXXX";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!::mkdtemp(gWorkDir) || ::chdir(gWorkDir) != 0) std::abort();
    // Every run (a corpus replay in each test run) would leave one behind.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gWorkDir, ignored);
    });
    korvex::CreateGlobalAlias();
    korvex::CreateGlobalVariableList();
    korvex::CreateGlobalWriterList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string line(reinterpret_cast<const char*>(data), size);
    // What an input's log makes of the line and of its answer.
    (void)korvex::MaskPasswords(line);
    (void)korvex::MaskedAnswer(line, korvex::AnswerMask(line));
    try {
        korvex::ExecuteWithSubstitution(line, nullptr);
    } catch (const std::exception&) {
        // an error answer is fine
    }
    korvex::TLockHold hold(korvex::GlobalCommandLock());
    korvex::GetGlobalAlias()->Clear();  // keep every run independent of the last
    korvex::TerminateRequested() = false;
    return 0;
}
