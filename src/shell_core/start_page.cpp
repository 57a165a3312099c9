/*
 * Rewrites the default theme attribute in the page's html tag from the stored settings, working on
 * the text without parsing it.
 */
#include "shell_core/start_page.hpp"

namespace velmor::shell_core {
namespace {

constexpr std::string_view kDefaultTheme = R"(data-theme="system")";

}  // namespace

StartHints start_hints(const settings::Settings& settings) {
    return StartHints{settings.theme, !settings.onboarding_completed};
}

std::string with_start_hints(std::string page, const StartHints& hints) {
    const std::size_t tag = page.find("<html");
    const std::size_t tag_end = tag == std::string::npos ? tag : page.find('>', tag);
    // A failed search hands npos on to the next step, so one test below covers a missing tag, a
    // missing end and a missing attribute. This search can run past the tag, hence the comparison
    // with tag_end.
    const std::size_t theme = tag_end == std::string::npos ? tag_end : page.find(kDefaultTheme, tag);
    if (theme == std::string::npos || theme > tag_end) {
        return page;
    }
    std::string replacement = "data-theme=\"" + std::string(settings::theme_text(hints.theme)) + "\"";
    if (hints.first_run) {
        replacement += " data-first-run";
    }
    page.replace(theme, kDefaultTheme.size(), replacement);
    return page;
}

}  // namespace velmor::shell_core
