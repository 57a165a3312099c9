// A temporary home folder set as HOME for the lifetime of a test.
#pragma once

#include <string>

namespace velmor::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_home_;
    bool had_home_ = false;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& content);
// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string read_text(const std::string& path);
// Whether anything (a dangling link included) is at `path`.
[[nodiscard]] bool path_exists(const std::string& path);

}  // namespace velmor::testing
