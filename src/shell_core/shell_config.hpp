// The application configuration: identity, the one window, the content
// security policy and the capabilities. Constant, built once at start-up.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/serve.hpp"

namespace velmor::shell_core {

struct WindowSpec {
    std::string_view label;
    std::string_view title;
    int width = 0;       // initial inner size, logical pixels
    int height = 0;
    int min_width = 0;   // minimum inner size
    int min_height = 0;
    bool centered = false;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool zoom_hotkeys = false;
};

struct ShellConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
    std::string_view authors;
    std::string_view package_name;
    WindowSpec main_window;
    // "velmor://localhost/index.html", or the development server's address in
    // a development build.
    std::string start_url;
    std::optional<std::string> dev_server_origin;  // "http://localhost:1420" in a development build
    std::span<const assets::CspDirective> csp;
    bool freeze_prototype = true;
    std::span<const std::string_view> capabilities;  // enabled, in configuration order
};

// The ten directives of every page's policy, in name order.
[[nodiscard]] std::span<const assets::CspDirective> csp_directives();

// `dev_server_origin`: set only by development builds.
[[nodiscard]] ShellConfig make_shell_config(std::optional<std::string> dev_server_origin);

// Whether `url` is one of the application's own pages: its origin is the app
// scheme's origin or, in a development build, the development server's.
[[nodiscard]] bool is_app_page(const ShellConfig& config, std::string_view url);

// The scheme://host[:port] part of an absolute URL; empty when there is none.
[[nodiscard]] std::string_view url_origin(std::string_view url);

}  // namespace velmor::shell_core
