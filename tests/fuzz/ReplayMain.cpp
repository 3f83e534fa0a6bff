// The main of a fuzz target outside the clang fuzz build: feeds every file of
// the corpus folders (or files) named on the command line to the target's
// entry point, once each, in name order, so that the sanitizers of the build
// check the checked-in corpus. A folder without inputs is an error: a replay
// of nothing would pass without testing anything.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only the targets that need one define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

struct Input {
    std::string Name;
    std::string Bytes;
};

bool Collect(const std::filesystem::path& path, std::vector<std::filesystem::path>& files) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        return !error;
    }
    if (std::filesystem::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], files)) {
            std::fprintf(stderr, "fuzz replay: no corpus at %s\n", argv[i]);
            return 1;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: the corpus holds no inputs\n");
        return 1;
    }

    // Read everything first: an initializer may change the working folder.
    std::vector<Input> inputs;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
            return 1;
        }
        inputs.push_back({file.filename().string(), {std::istreambuf_iterator<char>(in), {}}});
    }

    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (const Input& input : inputs) {
        std::fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", input.Name.c_str(), input.Bytes.size());
        // A buffer of exactly the input's size, so a read past its end is caught.
        auto data = std::make_unique<std::uint8_t[]>(input.Bytes.size());
        std::memcpy(data.get(), input.Bytes.data(), input.Bytes.size());
        LLVMFuzzerTestOneInput(data.get(), input.Bytes.size());
    }
    std::printf("fuzz replay: %zu inputs\n", inputs.size());
    return 0;
}
