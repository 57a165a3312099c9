// A temporary home folder set as HOME for the lifetime of a test.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace velmor::testing {

// The XDG base directory variables unset for the object's lifetime, then put
// back, so that every folder the program derives from them follows HOME.
class XdgVariablesUnset {
public:
    XdgVariablesUnset();
    ~XdgVariablesUnset();
    XdgVariablesUnset(const XdgVariablesUnset&) = delete;
    XdgVariablesUnset& operator=(const XdgVariablesUnset&) = delete;

private:
    std::array<std::optional<std::string>, 4> saved_;
};

// The XDG base directory variables are unset meanwhile (XdgVariablesUnset).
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
    XdgVariablesUnset xdg_unset_;
};

// Sets an environment variable for the lifetime of the object, then puts back
// the value it had (or unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A folder (made when missing) for test homes and trees that the startup
// assessment's hidden-or-temporary rule does not match: the build tree, unless
// it lies in a temporary folder itself (a checkout in /tmp), then the user's
// own home folder from the password database. Set as TMPDIR, it moves
// TempHome and TempTree there.
[[nodiscard]] std::string non_temporary_test_base();

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& content);
// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string read_text(const std::string& path);
// Whether anything (a dangling link included) is at `path`.
[[nodiscard]] bool path_exists(const std::string& path);
// Binds a Unix socket at `path` (parent folders made), as a running program
// leaves one; false when it cannot (a path longer than a socket address holds).
[[nodiscard]] bool make_unix_socket(const std::string& path);

}  // namespace velmor::testing
