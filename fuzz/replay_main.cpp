// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every file under each directory named, goes once through the
// target's LLVMFuzzerTestOneInput. A crash or a broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool Replay(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so that a read past its end is
    // caught by the sanitizers as in the fuzzer.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
    return true;
}

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    if (argc < 2) {
        fprintf(stderr, "usage: %s dir-or-file...\n", argv[0]);
        return 2;
    }
    long files = 0;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_regular_file(arg, ec)) {
            ok = Replay(arg) && ok;
            files++;
            continue;
        }
        if (!fs::is_directory(arg, ec)) {
            fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
            ok = false;
            continue;
        }
        std::vector<fs::path> paths;
        for (const auto &e : fs::recursive_directory_iterator(arg, ec))
            if (e.is_regular_file())
                paths.push_back(e.path());
        if (ec) {
            fprintf(stderr, "replay: cannot list %s: %s\n", argv[i], ec.message().c_str());
            ok = false;
        }
        for (const auto &p : paths) {
            ok = Replay(p) && ok;
            files++;
        }
    }
    printf("replayed %ld files\n", files);
    return ok ? 0 : 1;
}
