/*
 * Raises JavaScriptCore's optimisation thresholds through the environment and records which
 * variables it set, so that the same ones can later be taken out of a launch context.
 */
#include "shell/script_engine.hpp"

#include <array>
#include <cstdlib>

namespace velmor::shell {
namespace {

constexpr std::array<const char*, 3> kOptimizeThresholds{
    "JSC_thresholdForOptimizeAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp", "JSC_thresholdForOptimizeSoon"};
constexpr const char* kTenTimesTheDefault = "10000";

// Which of them this program set, written once before any thread starts.
std::array<bool, kOptimizeThresholds.size()> set_here{};

}  // namespace

void tune_script_engine() {
    for (std::size_t i = 0; i < kOptimizeThresholds.size(); ++i) {
        // setenv without overwrite also returns 0 when a value already exists, so without this
        // check a user's own value would be recorded as set here.
        if (std::getenv(kOptimizeThresholds[i]) != nullptr) continue;
        set_here[i] = ::setenv(kOptimizeThresholds[i], kTenTimesTheDefault, /*overwrite=*/0) == 0;
    }
}

void keep_script_engine_tuning_out(GAppLaunchContext* context) {
    for (std::size_t i = 0; i < kOptimizeThresholds.size(); ++i) {
        if (set_here[i]) g_app_launch_context_unsetenv(context, kOptimizeThresholds[i]);
    }
}

}  // namespace velmor::shell
