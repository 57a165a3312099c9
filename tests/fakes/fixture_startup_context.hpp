// The startup context of a fixture: a home and a root folder below `base`.
#pragma once

#include <string>

#include "security/startup.hpp"

namespace velmor::testing {

inline security::StartupContext fixture_startup_context(const std::string& base) {
    security::StartupContext context;
    context.root = base + "/root";
    context.home = base + "/home";
    context.config_home = context.home + "/.config";
    context.data_home = context.home + "/.local/share";
    context.config_dirs = {"/etc/xdg"};
    context.path_variable = "/usr/bin";
    return context;
}

}  // namespace velmor::testing
