#include "support/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace velmor::support {

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::string home_dir_or_root() { return home_dir().value_or("/"); }

std::string join_path(std::string base, std::string_view component) {
    if (base.empty() || base.back() != '/') base.push_back('/');
    base.append(component);
    return base;
}

std::string app_data_dir() {
    return join_path(join_path(home_dir_or_root(), "Library/Application Support"), "ai.velmor.one");
}

std::string database_path() { return join_path(app_data_dir(), "velmor.db"); }

std::string quarantine_dir() { return join_path(app_data_dir(), "Quarantine"); }

}  // namespace velmor::support
