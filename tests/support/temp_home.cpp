/*
 * Gives tests a private home folder, scoped changes to environment variables, and small file
 * helpers. The guards save the old value when constructed and put it back when destroyed, so
 * nested guards must end in reverse order. TempHome holds an XdgVariablesUnset member: the XDG
 * variables are cleared before its constructor body sets HOME, and restored after its destructor
 * body has put HOME back. The environment belongs to the whole process, so these guards affect
 * other threads too.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "security/startup_assessment.hpp"

namespace velmor::testing {
namespace {

// Entry i here belongs to `saved_[i]`, so a further name also needs a larger `saved_` array in the
// class.
constexpr std::array<const char*, 4> kXdgVariables = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                      "XDG_STATE_HOME"};

}  // namespace

XdgVariablesUnset::XdgVariablesUnset() {
    for (std::size_t i = 0; i < kXdgVariables.size(); ++i) {
        // The value is copied before the variable is removed, since getenv's pointer need not stay
        // valid afterwards. A variable set to "" is saved as an empty string and restored as such,
        // distinct from one that was not set.
        if (const char* value = std::getenv(kXdgVariables[i])) saved_[i] = value;
        ::unsetenv(kXdgVariables[i]);
    }
}

XdgVariablesUnset::~XdgVariablesUnset() {
    for (std::size_t i = 0; i < kXdgVariables.size(); ++i) {
        if (saved_[i]) ::setenv(kXdgVariables[i], saved_[i]->c_str(), 1);
        else ::unsetenv(kXdgVariables[i]);
    }
}

std::string non_temporary_test_base() {
    namespace fs = std::filesystem;
    const auto usable = [](const fs::path& base) {
        // The rule is asked about a path inside the base, since that is where the test folders
        // will lie.
        return base.is_absolute() && !security::is_risky_location((base / "x").string());
    };
    fs::path base = fs::path(VELMOR_BINARY_DIR) / "test-homes";
    if (!usable(base)) {
        // The password database is used instead of HOME, which a test may have redirected.
        const passwd* user = ::getpwuid(::getuid());
        if (user == nullptr || user->pw_dir == nullptr) throw std::runtime_error("no non-temporary test folder");
        base = fs::path(user->pw_dir) / "velmor-test-homes";
        if (!usable(base)) throw std::runtime_error("no non-temporary test folder");
    }
    fs::create_directories(base);
    return base.string();
}

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-home-XXXXXX").string();
    // mkdtemp replaces the X characters in `pattern` itself, so the string holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // `had_home_` keeps an unset HOME apart from an empty one, so the destructor can unset it
    // again.
    if (const char* home = std::getenv("HOME")) {
        had_home_ = true;
        previous_home_ = home;
    }
    ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (had_home_) {
        ::setenv("HOME", previous_home_.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    std::error_code ignored;
    // Restore write access first: a test may have narrowed a folder's mode.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links, so a link to a folder is skipped to leave its target
        // alone. A folder is widened when visited, before the iterator steps on and opens it.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

// `name` is kept as a pointer, not copied, so it must outlive the object; a string literal does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_, saved_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string& path) {
    // A file that cannot be opened yields the same empty string as an empty file; use
    // path_exists() to tell them apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool path_exists(const std::string& path) {
    // lstat looks at a link itself instead of its target, so a dangling link counts as present.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool make_unix_socket(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sockaddr_un address{};
    // The address must also hold the closing zero byte, hence `>=`. With the 108 bytes Linux has
    // here, the longest path is 107 characters.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Closing the descriptor does not remove the socket file, so it stays at `path` with nobody
    // listening. If something already exists there, bind fails and the result is false.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

}  // namespace velmor::testing
