// The main() of a fuzz driver built without libFuzzer: it runs the driver
// once on every input named on the command line (files, or folders whose
// files are taken in name order) and fails when there is none, so a folder
// that went missing is not mistaken for a pass. Arguments starting with "-"
// are libFuzzer's options and are skipped, so one command line serves both
// builds. Of those, -runs=N is followed as libFuzzer follows it for single
// files: each input runs N times in a row (a fault that shows only when the
// same input comes again in one process). Each input is named before it runs:
// a crash shows which one it was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    long runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            char *end = nullptr;
            const long asked = std::strtol(argv[i] + 6, &end, 10);
            if (end == argv[i] + 6 || *end != '\0') {
                std::fprintf(stderr, "-runs wants a number: %s\n", argv[i]);
                return 2;
            }
            runs = std::max(1L, asked); // as libFuzzer: 0 and -1 run each input once
        }
        if (argv[i][0] == '-')
            continue;
        const fs::path path(argv[i]);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry &entry : fs::directory_iterator(path, error)) {
                if (entry.is_regular_file(error))
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <file or folder>...: no inputs given\n", argc > 0 ? argv[0] : "driver");
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path &input : inputs) {
        std::fprintf(stderr, "running %s\n", input.c_str());
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        for (long run = 0; run < runs; ++run)
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "ran %zu inputs, %ld time(s) each\n", inputs.size(), runs);
    return 0;
}
