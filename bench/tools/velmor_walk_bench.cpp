// Walks the given roots with the scan walk and prints what it handed over, so
// that bench/compare/walk.sh can time it against find and gdu.
//   velmor_walk_bench [--hidden] ROOT...
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/walk.hpp"
#include "jobs/progress.hpp"

// The flag may stand anywhere among the arguments; whatever is not --hidden is taken as a root.
// The exit status is 2 without roots and 1 when the walk itself fails. Errors counted in progress
// are only printed and leave the status at 0.
int main(int argc, char** argv) {
    bool include_hidden = false;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--hidden") {
            include_hidden = true;
        } else {
            roots.emplace_back(argument);
        }
    }
    if (roots.empty()) {
        std::fprintf(stderr, "usage: velmor_walk_bench [--hidden] ROOT...\n");
        return 2;
    }
    auto control = std::make_shared<velmor::jobs::JobControl>();
    velmor::jobs::JobProgress progress("bench", "walk", nullptr, control);
    std::uint64_t files = 0;
    std::uint64_t packages = 0;
    std::uint64_t path_bytes = 0;
    // The handler adds to plain integers captured by reference, so it relies on being called by
    // one thread at a time.
    const auto result = velmor::filesystem::scan_walk(
        roots, include_hidden, progress,
        [&](velmor::filesystem::FileRecord record, velmor::filesystem::ScannedItemKind kind) {
            // The conditional yields the counter itself, so the increment lands on packages or
            // files; a kind other than Package counts as a file.
            ++(kind == velmor::filesystem::ScannedItemKind::Package ? packages : files);
            // Adds the length of the path, not the file's size: /a/b.txt adds 8.
            path_bytes += record.path.size();
        });
    if (!result) {
        std::fprintf(stderr, "walk failed: %s\n", result.error().message.c_str());
        return 1;
    }
    std::printf("files %llu packages %llu bytes %llu errors %llu path_bytes %llu\n",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(packages),
                static_cast<unsigned long long>(progress.bytes_scanned.load()),
                static_cast<unsigned long long>(progress.errors.load()),
                static_cast<unsigned long long>(path_bytes));
    return 0;
}
