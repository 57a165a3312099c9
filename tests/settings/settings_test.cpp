/*
 * Checks how settings are written as JSON, read back and held to their limits. A record goes out
 * through the writer and returns through the reader, which fills in what is absent and refuses
 * wrong types with exact messages; validation is a separate step that looks at a finished record.
 * The default folders for large files depend on the user's own folder names, so tests that spell
 * those names out either set up a temporary home or parse the folder list directly. The larger
 * sets of cases are tables whose rows each run as a test of their own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/user_dirs.hpp"
#include "settings/settings.hpp"
#include "support/temp_home.hpp"

namespace velmor::settings {
namespace {

using nlohmann::json;

// Compares the whole text, so a renamed, moved or missing key fails, as does a changed default. A
// new setting has to be added to this string at its declared place.
TEST(SettingsJson, DefaultsWriteEveryKeyInDeclaredOrder) {
    const testing::TempHome home;  // no user-dirs.dirs: the folders' default names
    EXPECT_EQ(write_settings_json(default_settings()),
              R"({"theme":"system","privacyMode":"offline_only","aiProvider":"velmor","aiModel":"claude-opus-5",)"
              R"("onboardingCompleted":false,"notifications":{"enabled":true,"scanCompleted":true,)"
              R"("securityAlerts":true,"passwordAlerts":true,"reclaimableThresholdGb":10},)"
              R"("vault":{"autoLockMinutes":5,"clipboardClearSeconds":30,"lockOnSleep":true},)"
              R"("scanning":{"includeHiddenFiles":false,"largeFileMinMb":1000,"oldFileDays":180,)"
              R"("largeFileRoots":["~/Downloads","~/Desktop","~/Documents","~/Videos"],"developerProjectRoots":[]},)"
              R"("security":{"scanDownloadsOnLaunch":false,"checkDefinitionsAutomatically":true},)"
              R"("automaticSafeCleanup":false,"breachCheckEnabled":false})");
}

// Changes a spread of field kinds: enums, text, a number, a list and a flag. Comparing whole
// records also shows that the untouched fields come back unchanged.
TEST(SettingsJson, RoundTripsAChangedRecord) {
    Settings s;
    s.theme = Theme::Dark;
    s.privacy_mode = PrivacyMode::EnhancedAi;
    s.ai_provider = AiProvider::Anthropic;
    // The outer spaces must survive: neither writing nor reading trims the model name.
    s.ai_model = "  model-1.2  ";
    // The largest value a u32 can hold. One more, 4294967296, is refused in the too_large case
    // below.
    s.notifications.reclaimable_threshold_gb = 4294967295u;
    s.scanning.developer_project_roots = {"/a", "/b"};
    s.breach_check_enabled = true;
    const auto back = read_settings_text(write_settings_json(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// One input for the reader and what should come of it. The name also becomes part of the test's
// name.
struct ReadCase {
    const char* name;
    const char* text;
    const char* error;  // nullptr: accepted
};

// Carries only the parameter. The table below registers its tests under the prefix Cases, so they
// form a different suite from the plain ReadSettings tests further down.
class ReadSettings : public ::testing::TestWithParam<ReadCase> {};

// The exact wording is compared, not just the refusal, so rephrasing a reader message means
// changing the table too.
TEST_P(ReadSettings, AcceptsOrRefusesWithReaderWording) {
    const ReadCase& c = GetParam();
    const auto read = read_settings_text(c.text);
    if (c.error == nullptr) {
        EXPECT_TRUE(read) << read.error();
    } else {
        // Stops here if the text was accepted, since there is then no error to read on the next
        // line.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

// An enum may be a string or a map with one key and a null value. A record may also be an array,
// read in declared order: "dark" is the theme and "metadata_ai" the privacy mode, and the rest may
// be left off. The record has 11 fields, so 12 values are too many, and that is reported before
// the wrong type of the first. For a u32, 10.5 is a wrong type, while -1 and 4294967296 are wrong
// values. Unknown keys are skipped, but a repeated known key is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettings,
    ::testing::Values(
        ReadCase{"theme_only", R"({"theme":"dark"})", nullptr},
        ReadCase{"theme_as_map", R"({"theme":{"light":null}})", nullptr},
        ReadCase{"unknown_key_skipped", R"({"colour":"red","theme":"dark"})", nullptr},
        ReadCase{"array_form", R"(["dark","metadata_ai"])", nullptr},
        ReadCase{"theme_wrong_case", R"({"theme":"Dark"})",
                 "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        ReadCase{"theme_map_value", R"({"theme":{"dark":1}})", "invalid type: integer `1`, expected unit"},
        ReadCase{"theme_map_two_keys", R"({"theme":{"dark":null,"light":null}})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"theme_number", R"({"theme":3})", "invalid type: integer `3`, expected string or map"},
        ReadCase{"provider_two_variants", R"({"aiProvider":"x"})",
                 "unknown variant `x`, expected `velmor` or `anthropic`"},
        ReadCase{"fraction", R"({"notifications":{"reclaimableThresholdGb":10.5}})",
                 "invalid type: floating point `10.5`, expected u32"},
        ReadCase{"negative", R"({"notifications":{"reclaimableThresholdGb":-1}})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"too_large", R"({"vault":{"autoLockMinutes":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"null_field", R"({"onboardingCompleted":null})", "invalid type: null, expected a boolean"},
        ReadCase{"bool_as_string", R"({"breachCheckEnabled":"true"})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"list_of_numbers", R"({"scanning":{"largeFileRoots":[1]}})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"duplicate_section", R"({"notifications":{},"notifications":{}})", "duplicate field `notifications`"},
        ReadCase{"too_many_values", R"([1,2,3,4,5,6,7,8,9,10,11,12])",
                 "invalid length 12, expected fewer elements in array"},
        ReadCase{"not_a_record", R"("dark")", "invalid type: string, expected a map"}),
    [](const auto& info) { return std::string(info.param.name); });

// Defaults apply at both depths: whole sections are absent here, and vault gives one of its three
// keys. The other two must keep their defaults rather than become zero.
TEST(ReadSettings, AbsentKeysAndSectionsTakeDefaults) {
    const auto read = read_settings_text(R"({"theme":"dark","vault":{"lockOnSleep":false}})");
    ASSERT_TRUE(read);
    // The expected record starts from the same defaults the reader uses, so no temporary home is
    // needed to fix the folder names.
    Settings expected = default_settings();
    expected.theme = Theme::Dark;
    expected.vault.lock_on_sleep = false;
    EXPECT_EQ(*read, expected);
}

// Feeds the folder list in as text with /home/ana as the home, so the result does not depend on
// the machine that runs the test.
TEST(DefaultLargeFileRoots, AreTheUsersOwnFoldersWrittenFromTheHome) {
    struct Case {
        const char* name;
        const char* user_dirs;
        std::vector<std::string> roots;
    };
    // The roots come out as downloads, desktop, documents, videos, whatever the order in the file;
    // the localized text names the desktop first. There, $HOME/Bureau lies in the home and is
    // written ~/Bureau. In the last row the desktop is dropped, leaving three roots, and the two
    // folders the text does not mention keep their usual names.
    const Case cases[] = {
        {"no file", "", {"~/Downloads", "~/Desktop", "~/Documents", "~/Videos"}},
        {"localized",
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n",
         {"~/T\u00e9l\u00e9chargements", "~/Bureau", "~/Documents", "~/Vid\u00e9os"}},
        // A folder outside the home stays absolute; one set to the home folder is switched off.
        {"elsewhere and off", "XDG_DOWNLOAD_DIR=\"/data/incoming\"\nXDG_DESKTOP_DIR=\"$HOME\"\n",
         {"/data/incoming", "~/Documents", "~/Videos"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_large_file_roots(platform::UserDirs::parse(c.user_dirs, "/home/ana")), c.roots);
    }
}

// Every install stored the macOS list; read now, it means "the defaults", and
// only that exact list does.
TEST(ReadSettings, TheOldMacosDefaultRootsReadAsTheUsersFolders) {
    // The reader is given only the settings text, so the folder names have to come from the home
    // it runs in. This must stand before the file is written and last until the final read.
    const testing::TempHome home;
    // Names only two of the four folders, so the expected list mixes localized names with the
    // usual Desktop and Documents.
    testing::write_file(home.path() + "/.config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\u00e9os\"\n");
    const std::vector<std::string> localized{"~/T\u00e9l\u00e9chargements", "~/Desktop", "~/Documents",
                                             "~/Vid\u00e9os"};
    struct Case {
        const char* name;
        const char* stored;
        std::vector<std::string> roots;
    };
    // Only the exact old list, in its old order, is replaced. The same four folders in another
    // order count as the user's choice and are kept, as is ~/Movies alone. An empty list is a
    // choice too: it stays empty, unlike an absent key, which takes the defaults.
    const Case cases[] = {
        {"old default", R"({"scanning":{"largeFileRoots":["~/Downloads","~/Desktop","~/Documents","~/Movies"]}})",
         localized},
        {"absent", R"({"scanning":{}})", localized},
        {"reordered", R"({"scanning":{"largeFileRoots":["~/Desktop","~/Downloads","~/Documents","~/Movies"]}})",
         {"~/Desktop", "~/Downloads", "~/Documents", "~/Movies"}},
        {"chosen", R"({"scanning":{"largeFileRoots":["~/Movies"]}})", {"~/Movies"}},
        {"empty", R"({"scanning":{"largeFileRoots":[]}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_settings_text(c.stored);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->scanning.large_file_roots, c.roots);
    }
}

// A valid object followed by more text is refused as a whole; the reader must not stop at the
// closing brace and accept what came before. Only the failure is checked here, not its wording.
TEST(ReadSettings, TrailingCharactersAndSyntaxErrorsFail) {
    EXPECT_FALSE(read_settings_text(R"({"theme":"dark"} x)"));
    EXPECT_FALSE(read_settings_text("not json"));
}

// One change to a default record and the message it should bring. The change is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct ValidateCase {
    const char* name;
    void (*change)(Settings&);
    const char* message;  // nullptr: valid
};

class ValidateSettings : public ::testing::TestWithParam<ValidateCase> {};

// A failure must be an InvalidArgument error with the exact message of the limit that was broken.
TEST_P(ValidateSettings, ReportsTheFirstFailingLimit) {
    const ValidateCase& c = GetParam();
    // Starts from a fresh record, so rows cannot affect each other. That record must itself pass
    // validation, or the rows expecting no message would fail for a reason other than their own
    // change.
    Settings s;
    c.change(s);
    const auto result = validate_settings(s);
    if (c.message == nullptr) {
        EXPECT_TRUE(result) << result.error().message;
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, error::ErrorKind::InvalidArgument);
        EXPECT_EQ(result.error().message, c.message);
    }
}

// Each limit is tried on its edge and one step past it: 240 minutes pass and 241 do not, 32 roots
// pass and 33 do not, with each list of roots counted by itself. White space around a model name
// is allowed, including the no-break space, but not inside it. The model_first row breaks two
// limits at once and expects the model's message, which fixes the order of the checks. Row names
// may hold only letters, digits and underscores, and must differ.
INSTANTIATE_TEST_SUITE_P(
    Limits, ValidateSettings,
    ::testing::Values(
        ValidateCase{"model_padded", [](Settings& s) { s.ai_model = " \u00a0claude-3.5_x \t"; }, nullptr},
        ValidateCase{"model_inner_space", [](Settings& s) { s.ai_model = "claude opus"; }, "that is not a valid model name"},
        ValidateCase{"model_64", [](Settings& s) { s.ai_model = std::string(64, 'a'); }, nullptr},
        ValidateCase{"model_65", [](Settings& s) { s.ai_model = std::string(65, 'a'); }, "that is not a valid model name"},
        ValidateCase{"model_empty", [](Settings& s) { s.ai_model = ""; }, "that is not a valid model name"},
        ValidateCase{"model_spaces", [](Settings& s) { s.ai_model = "   "; }, "that is not a valid model name"},
        ValidateCase{"model_first", [](Settings& s) { s.ai_model = "a b"; s.vault.auto_lock_minutes = 0; },
                     "that is not a valid model name"},
        ValidateCase{"lock_0", [](Settings& s) { s.vault.auto_lock_minutes = 0; }, "auto-lock must be between 1 and 240 minutes"},
        ValidateCase{"lock_1", [](Settings& s) { s.vault.auto_lock_minutes = 1; }, nullptr},
        ValidateCase{"lock_240", [](Settings& s) { s.vault.auto_lock_minutes = 240; }, nullptr},
        ValidateCase{"lock_241", [](Settings& s) { s.vault.auto_lock_minutes = 241; }, "auto-lock must be between 1 and 240 minutes"},
        ValidateCase{"clip_4", [](Settings& s) { s.vault.clipboard_clear_seconds = 4; }, "clipboard timeout must be between 5 and 300 seconds"},
        ValidateCase{"clip_5", [](Settings& s) { s.vault.clipboard_clear_seconds = 5; }, nullptr},
        ValidateCase{"clip_300", [](Settings& s) { s.vault.clipboard_clear_seconds = 300; }, nullptr},
        ValidateCase{"clip_301", [](Settings& s) { s.vault.clipboard_clear_seconds = 301; }, "clipboard timeout must be between 5 and 300 seconds"},
        ValidateCase{"large_0", [](Settings& s) { s.scanning.large_file_min_mb = 0; }, "large file size must be at least 1 MB"},
        ValidateCase{"large_max", [](Settings& s) { s.scanning.large_file_min_mb = 1000000; }, nullptr},
        ValidateCase{"large_over", [](Settings& s) { s.scanning.large_file_min_mb = 1000001; }, "large file size must be at least 1 MB"},
        ValidateCase{"old_3650", [](Settings& s) { s.scanning.old_file_days = 3650; }, nullptr},
        ValidateCase{"old_3651", [](Settings& s) { s.scanning.old_file_days = 3651; }, "old file age must be between 1 and 3650 days"},
        ValidateCase{"old_0", [](Settings& s) { s.scanning.old_file_days = 0; }, "old file age must be between 1 and 3650 days"},
        ValidateCase{"roots_32", [](Settings& s) { s.scanning.developer_project_roots.assign(32, "/x"); }, nullptr},
        ValidateCase{"roots_33", [](Settings& s) { s.scanning.developer_project_roots.assign(33, "/x"); }, "too many scan locations"},
        ValidateCase{"large_roots_33", [](Settings& s) { s.scanning.large_file_roots.assign(33, "/x"); }, "too many scan locations"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::settings
