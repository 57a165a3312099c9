/*
 * Builds the constant application configuration and decides whether a URL belongs to the
 * application. The optional development origin steers both: make_shell_config derives the start
 * page from it and stores it, and is_app_page later compares against the stored value. Both
 * comparisons work on the text that url_origin cuts out.
 */
#include "shell_core/shell_config.hpp"

#include <array>

namespace velmor::shell_core {
namespace {

constexpr std::array<assets::CspDirective, 10> kCspDirectives{{
    {"base-uri", "'none'"},
    {"connect-src", "ipc: http://ipc.localhost"},
    {"default-src", "'self'"},
    {"font-src", "'self' data:"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
    {"img-src", "'self' data: asset: http://asset.localhost"},
    {"object-src", "'none'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
}};

// These texts have to equal the identifiers in command_access.cpp, since
// build_command_access_table skips a name it does not know.
constexpr std::array<std::string_view, 5> kCapabilities{
    "main-window", "security-window", "vault-window", "settings-window", "tray-window"};

}  // namespace

std::span<const assets::CspDirective> csp_directives() { return kCspDirectives; }

ShellConfig make_shell_config(std::optional<std::string> dev_server_origin) {
    ShellConfig config;
    config.product_name = "velmor one";
    config.version = VELMOR_VERSION;
    config.identifier = "ai.velmor.one";
    config.description = "velmor one: a calmer, cleaner, safer computer";
    config.authors = "Velmor";
    config.package_name = "velmor-one";
    config.main_window = WindowSpec{
        .label = "main",
        .title = "velmor one",
        .width = 1440,
        .height = 920,
        .min_width = 1080,
        .min_height = 700,
        .centered = true,
    };
    config.start_url = dev_server_origin ? *dev_server_origin + "/" : std::string(assets::kAppOrigin) + "/index.html";
    config.dev_server_origin = std::move(dev_server_origin);
    config.csp = kCspDirectives;
    config.capabilities = kCapabilities;
    return config;
}

std::string_view url_origin(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return {};
    }
    const std::size_t host_end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, host_end);
}

bool is_app_page(const ShellConfig& config, std::string_view url) {
    const std::string_view origin = url_origin(url);
    if (origin == assets::kAppOrigin) {
        return true;
    }
    return config.dev_server_origin && origin == *config.dev_server_origin;
}

}  // namespace velmor::shell_core
