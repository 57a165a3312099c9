// What the page must know before any of its scripts runs, so its first paint
// is already right: the theme and whether onboarding is still to come. The
// shell writes both into the served index.html as attributes of <html>
// (no inline script, so the content security policy stays as it is).
#pragma once

#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace velmor::shell_core {

struct StartHints {
    settings::Theme theme = settings::Theme::System;
    bool first_run = false;  // onboarding not completed: the page opens on onboarding
};

[[nodiscard]] StartHints start_hints(const settings::Settings& settings);

// The page with `data-theme="system"` in its <html> tag replaced by the
// theme's name and, on a first run, the attribute `data-first-run` added.
// A page without an <html> tag carrying that attribute is returned unchanged.
[[nodiscard]] std::string with_start_hints(std::string page, const StartHints& hints);

// The one-line page that `--empty-page` loads from the app scheme instead of
// the front end: the start-up benchmark's floor. Served only under that option.
inline constexpr std::string_view kEmptyPageUrl = "velmor://localhost/empty-page.html";
inline constexpr std::string_view kEmptyPage = "<!doctype html><title>velmor one</title><p>velmor one</p>\n";

}  // namespace velmor::shell_core
