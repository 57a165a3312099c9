/*
 * Turns an optional text into a LevelFilter and asks that filter about a list of level and target
 * pairs. Each FilterCase carries the text and its probes, and one TEST_P body serves the whole
 * table, so a new rule needs just a new row. Rows for missing, blank and invalid text share
 * kInfoProbes, because all of them must give the same filter as plain info.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/filter.hpp"

namespace velmor::logging {
namespace {

struct Probe {
    Level level;
    const char* target;
    bool enabled;
};

struct FilterCase {
    // Doubles as the test's name through the lambda that closes the suite, so it must be unique
    // and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::optional<std::string> variable;  // nullopt: VELMOR_LOG unset
    std::vector<Probe> probes;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class LevelFilterFromVariable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LevelFilterFromVariable, LetsThroughExactlyTheChosenEvents) {
    const FilterCase& c = GetParam();
    // An unset variable stays nullopt while a blank one arrives as a view of its text, so the two
    // are different inputs with one expected result. The view points into the suite's parameter,
    // which outlives this body.
    const LevelFilter filter =
        level_filter_from(c.variable ? std::optional<std::string_view>(*c.variable) : std::nullopt);
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE(std::string(probe.target) + " at level " + std::to_string(static_cast<int>(probe.level)));
        EXPECT_EQ(filter.enabled(probe.level, probe.target), probe.enabled);
    }
}

// "Info from everywhere": what unset, blank and every invalid value give.
const std::vector<Probe> kInfoProbes = {{Level::Trace, "velmor_one_lib", false},
                                        {Level::Debug, "velmor_one_lib::vault", false},
                                        {Level::Info, "velmor_one_lib::vault", true},
                                        {Level::Warn, "other", true},
                                        {Level::Error, "velmor_one_lib", true}};

// With "warn,velmor_one_lib::vault=trace" a Trace event from vault::items passes as a child, while
// vaulty only shares the letters, falls back to warn and is dropped. In the row listing
// vault=error before velmor_one_lib=debug, a rule of "last match wins" would let the Warn from
// vault::items through.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelFilterFromVariable,
    ::testing::Values(
        FilterCase{"unset_is_info", std::nullopt, kInfoProbes},
        FilterCase{"blank_is_info", " ", kInfoProbes},
        FilterCase{"debug_everywhere", "debug",
                   {{Level::Debug, "velmor_one_lib::jobs", true}, {Level::Trace, "velmor_one_lib::jobs", false}}},
        FilterCase{"level_names_ignore_case", "TRACE", {{Level::Trace, "x", true}}},
        FilterCase{"off_silences_everything", "off", {{Level::Error, "velmor_one_lib", false}}},
        FilterCase{"target_and_its_children", "warn,velmor_one_lib::vault=trace",
                   {{Level::Trace, "velmor_one_lib::vault", true},
                    {Level::Trace, "velmor_one_lib::vault::items", true},
                    {Level::Trace, "velmor_one_lib::vaulty", false},
                    {Level::Info, "velmor_one_lib", false},
                    {Level::Warn, "velmor_one_lib", true}}},
        FilterCase{"most_specific_target_wins_in_any_order", " velmor_one_lib::vault=error , velmor_one_lib=debug",
                   {{Level::Debug, "velmor_one_lib::jobs", true},
                    {Level::Warn, "velmor_one_lib::vault::items", false},
                    {Level::Error, "velmor_one_lib::vault", true}}},
        FilterCase{"target_without_level_means_all_levels", "velmor_one_lib::jobs",
                   {{Level::Trace, "velmor_one_lib::jobs", true}, {Level::Error, "velmor_one_lib::vault", false}}},
        FilterCase{"empty_directives_are_skipped", "debug,,", {{Level::Debug, "x", true}}},
        FilterCase{"bad_level_is_info", "velmor_one_lib=loud", kInfoProbes},
        FilterCase{"one_bad_directive_spoils_all", "trace,=debug", kInfoProbes},
        FilterCase{"bad_target_is_info", "velmor one=debug", kInfoProbes},
        FilterCase{"span_filter_is_info", "velmor_one_lib[job]=debug", kInfoProbes}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::logging
