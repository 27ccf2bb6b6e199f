// Runs a fuzz target over the committed corpus, so that every build replays it as a test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each argument is a file or a folder, listed without descending; main passes paths to Replay,
// which feeds the linked fuzz target, and the first unreadable file ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

static bool Replay(const std::filesystem::path& pathFile) {
    std::ifstream f(pathFile, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", pathFile.string().c_str());
        return false;
    }
    // The extra parentheses keep this from parsing as a function declaration.
    std::vector<std::uint8_t> aData((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    // The result is ignored: a failing input shows only by ending the process.
    LLVMFuzzerTestOneInput(aData.data(), aData.size());
    return true;
}

int main(int argc, char** argv) {
    int nReplayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        // With ec, a missing path yields false instead of throwing, so Replay reports it.
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& sEntry : std::filesystem::directory_iterator(argv[i])) {
                if (sEntry.is_regular_file() && !Replay(sEntry.path())) {
                    return 1;
                }
                ++nReplayed;
            }
        } else if (!Replay(argv[i])) {
            return 1;
        } else {
            ++nReplayed;
        }
    }
    std::printf("replayed %d inputs\n", nReplayed);
    // No arguments, or only empty folders, counts as failure.
    return nReplayed > 0 ? 0 : 1;
}
