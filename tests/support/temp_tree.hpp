// A scratch folder tree for file-system tests, removed with everything in it
// (unreadable folders included) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velmor::test_support {

class TempTree {
public:
    // A fresh folder under $TMPDIR (or /tmp), mode 0755 so that an
    // unprivileged child process can reach what the test makes inside.
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    [[nodiscard]] const std::string& root() const { return root_; }
    // root + "/" + relative ("" gives the root).
    [[nodiscard]] std::string path(std::string_view relative) const;
    // Each helper creates missing parent folders and returns the full path.
    std::string make_dir(std::string_view relative);
    std::string write_file(std::string_view relative, std::string_view content);
    std::string make_symlink(std::string_view target, std::string_view relative);
    std::string make_hard_link(std::string_view existing, std::string_view relative);

private:
    std::string root_;
};

}  // namespace velmor::test_support
