/*
 * Checks that tune_script_engine fills in the JSC thresholds missing from the environment, and
 * that keep_script_engine_tuning_out removes just those from a launch context. The two run in that
 * order on the real process environment, which SavedVariables restores afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "shell/script_engine.hpp"

namespace velmor::shell {
namespace {

constexpr const char* kAfterWarmUp = "JSC_thresholdForOptimizeAfterWarmUp";
constexpr const char* kAfterLongWarmUp = "JSC_thresholdForOptimizeAfterLongWarmUp";
constexpr const char* kSoon = "JSC_thresholdForOptimizeSoon";

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> launch_variable(GAppLaunchContext* context, const char* name) {
    gchar** environment = g_app_launch_context_get_environment(context);
    const gchar* value = g_environ_getenv(environment, name);
    // The value points into the environment array, so it is copied before g_strfreev releases that
    // array.
    std::optional<std::string> found = value ? std::optional<std::string>(value) : std::nullopt;
    g_strfreev(environment);
    return found;
}

// Puts the variables back as they were, whatever the test did to them.
class SavedVariables {
public:
    SavedVariables() {
        // An unset variable is kept as nullopt, apart from an empty one, so the destructor unsets
        // it again instead of leaving it set to "".
        for (int i = 0; i < 3; ++i) saved_[i] = variable(kNames[i]);
    }
    ~SavedVariables() {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }

private:
    static constexpr const char* kNames[3] = {kAfterWarmUp, kAfterLongWarmUp, kSoon};
    std::optional<std::string> saved_[3];
};

TEST(ScriptEngineTuning, SetsWhatTheUserLeftUnsetAndKeepsItFromStartedPrograms) {
    const SavedVariables saved;
    ::unsetenv(kAfterWarmUp);
    ::unsetenv(kAfterLongWarmUp);
    ::setenv(kSoon, "500", 1);  // the user's own

    tune_script_engine();
    EXPECT_EQ(variable(kAfterWarmUp), "10000");
    EXPECT_EQ(variable(kAfterLongWarmUp), "10000");
    EXPECT_EQ(variable(kSoon), "500");

    GAppLaunchContext* context = g_app_launch_context_new();
    keep_script_engine_tuning_out(context);
    EXPECT_EQ(launch_variable(context, kAfterWarmUp), std::nullopt);
    EXPECT_EQ(launch_variable(context, kAfterLongWarmUp), std::nullopt);
    // The 500 was there before the tuning, so it belongs to the user and started programs still
    // inherit it.
    EXPECT_EQ(launch_variable(context, kSoon), "500");
    g_object_unref(context);
}

}  // namespace
}  // namespace velmor::shell
