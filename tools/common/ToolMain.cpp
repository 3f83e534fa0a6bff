#include "tools/common/ToolMain.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/Exceptions.h"
#include "platform/Random.h"

namespace korvex::tools {

std::string Banner(const std::string& Title) { return Title + " rcontool by the qvKorvex developers"; }

void PrintLine(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fputc('\n', stdout);
}

int ParsePort(const std::string& Text) {
    const auto invalid = [&] { return EConvertError("'" + Text + "' is not a valid integer value"); };
    std::size_t i = 0;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) ++i;
    if (i == Text.size()) throw invalid();
    for (std::size_t k = i; k < Text.size(); ++k) {
        if (Text[k] < '0' || Text[k] > '9') throw invalid();
    }
    errno = 0;
    long long value = std::strtoll(Text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) throw invalid();
    return static_cast<int>(value);
}

int GuardMain(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "An unhandled exception occurred: %s: %s\n", ExceptionClassName(e).c_str(),
                     ExceptionMessage(e).c_str());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "An unhandled exception occurred: Exception: unknown error\n");
    }
    return 1;
}

int RunOneShot(const TToolDescription& Tool, int argc, char** argv) {
    return GuardMain([&] {
        PrintLine(Banner(Tool.Title));
        if (argc != 5) {
            PrintLine(Tool.Usage);
            return 0;
        }
        if (Tool.SeedRandom) platform::Randomize();
        std::unique_ptr<TRcon> client = Tool.CreateClient(argv[1], ParsePort(argv[2]));
        std::string reply;
        if (client->SendRCon(argv[4], argv[3], reply)) {
            PrintLine(reply);
        } else {
            PrintLine("failed " + reply);
        }
        return 0;
    });
}

}  // namespace korvex::tools
