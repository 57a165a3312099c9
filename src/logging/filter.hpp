// The level filter built once from VELMOR_LOG.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace velmor::logging {

// Comma-separated directives, each either a level ("debug": every target) or
// "target=level" (the target and its "::" children; the longest matching target
// wins). A bare target means every level of it. Levels are trace, debug, info,
// warn, error and off, in any case. As with any directive list, targets named by
// no directive fall to the bare level, and are off when there is none.
class LevelFilter {
public:
    // INFO, WARN and ERROR from every target.
    [[nodiscard]] static LevelFilter info();
    // nullopt when any directive is invalid.
    [[nodiscard]] static std::optional<LevelFilter> parse(std::string_view directives);

    [[nodiscard]] bool enabled(Level level, std::string_view target) const;

private:
    LevelFilter() = default;

    // The least severe level let through; nullopt means off.
    using Threshold = std::optional<Level>;
    struct TargetDirective {
        std::string target;
        Threshold threshold;
    };

    Threshold default_threshold_;
    std::vector<TargetDirective> targets_;
};

// The value of VELMOR_LOG (nullopt when unset) to a filter: unset, blank or any
// invalid directive gives LevelFilter::info().
[[nodiscard]] LevelFilter level_filter_from(std::optional<std::string_view> variable);

}  // namespace velmor::logging
