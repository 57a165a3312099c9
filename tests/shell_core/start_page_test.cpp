/*
 * Checks how the served start page learns the theme and whether this is a first run. start_hints
 * takes both from the settings, and with_start_hints writes them into the page's html tag in place
 * of the default data-theme="system". A page whose html tag lacks that default comes back
 * unchanged, even on a first run.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell_core/start_page.hpp"

namespace velmor::shell_core {
namespace {

using settings::Theme;

// The text around the html tag is repeated in the expected page below, so the two must be changed
// together.
constexpr const char* kPage =
    "<!doctype html>\n<html lang=\"en\" data-theme=\"system\">\n<head></head><body><div id=\"root\"></div></body></html>";

struct HintCase {
    const char* name;
    StartHints hints;
    const char* html_tag;  // the <html> tag of the served page
};

class WithStartHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(WithStartHints, WritesTheThemeAndTheFirstRunIntoTheHtmlTag) {
    const HintCase& c = GetParam();
    const std::string served = with_start_hints(kPage, c.hints);
    // The whole page is compared, not just the tag, so a changed byte anywhere else fails as well.
    const std::string expected = "<!doctype html>\n" + std::string(c.html_tag) +
                                 "\n<head></head><body><div id=\"root\"></div></body></html>";
    EXPECT_EQ(served, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WithStartHints, ::testing::Values(
    HintCase{"system_returning", {Theme::System, false}, R"(<html lang="en" data-theme="system">)"},
    HintCase{"dark_returning", {Theme::Dark, false}, R"(<html lang="en" data-theme="dark">)"},
    HintCase{"light_first_run", {Theme::Light, true}, R"(<html lang="en" data-theme="light" data-first-run>)"},
    HintCase{"system_first_run", {Theme::System, true}, R"(<html lang="en" data-theme="system" data-first-run>)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WithStartHints, LeavesAPageWithoutTheDefaultThemeInItsHtmlTagUnchanged) {
    // The attribute only in the body must not be taken for the tag's.
    for (const std::string& page : {std::string("<html lang=\"en\"><body data-theme=\"system\"></body></html>"),
                                   std::string("<p>no html tag, data-theme=\"system\"</p>"), std::string()}) {
        SCOPED_TRACE(page);
        // Dark and first run would both leave a trace, so an equal page means neither was written.
        EXPECT_EQ(with_start_hints(page, {Theme::Dark, true}), page);
    }
}

TEST(StartHints, FromTheSettings) {
    settings::Settings stored;
    stored.theme = Theme::Dark;
    EXPECT_EQ(start_hints(stored).theme, Theme::Dark);
    // Fresh settings have onboarding not completed, which is what makes this a first run.
    EXPECT_TRUE(start_hints(stored).first_run);
    stored.onboarding_completed = true;
    EXPECT_FALSE(start_hints(stored).first_run);
}

}  // namespace
}  // namespace velmor::shell_core
