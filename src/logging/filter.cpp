/*
 * Turns a comma-separated directive string into a LevelFilter and answers whether an event passes
 * it. level_filter_from picks between the info default and parse, which fills one default
 * threshold and a list of target directives in the order read. enabled scans that list for each
 * event, starting from the default.
 */
#include "logging/filter.hpp"

#include <algorithm>
#include <array>

namespace velmor::logging {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    // Blank text has no first character to keep; without this return, substr would get npos and
    // throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// nullopt: not a level name. Inner nullopt: "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    struct Name { std::string_view name; std::optional<Level> level; };
    static constexpr std::array<Name, 6> kNames = {{{"trace", Level::Trace}, {"debug", Level::Debug},
                                                    {"info", Level::Info}, {"warn", Level::Warn},
                                                    {"error", Level::Error}, {"off", std::nullopt}}};
    for (const Name& entry : kNames) {
        // For "off" this gives an engaged outer optional around an empty inner one, which callers
        // can tell apart from the nullopt below.
        if (equals_ignoring_case(text, entry.name)) return entry.level;
    }
    return std::nullopt;
}

// Module paths: words of letters, digits, "_" and "-" joined by "::".
bool is_valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    });
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (target.substr(0, directive.size()) != directive) return false;
    // The "::" test keeps a directive on module borders: "app" matches "app" and "app::db" but not
    // "apple", where the next two characters are "le".
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

LevelFilter LevelFilter::info() {
    LevelFilter filter;
    filter.default_threshold_ = Level::Info;
    return filter;
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
    LevelFilter filter;
    filter.default_threshold_ = std::nullopt;
    while (true) {
        const std::size_t comma = directives.find(',');
        // Without a comma, find gives npos and substr takes all the rest, so the last directive
        // follows the same path. Empty pieces, as in "info,,app=warn", are skipped.
        const std::string_view directive = trim(directives.substr(0, comma));
        if (!directive.empty()) {
            const std::size_t equals = directive.find('=');
            if (equals == std::string_view::npos) {
                // A level name is tried first, so a bare "debug" sets the default and is not taken
                // as a target. A later bare level overwrites an earlier one.
                if (const auto level = parse_level(directive)) {
                    filter.default_threshold_ = *level;
                } else if (is_valid_target(directive)) {
                    filter.targets_.push_back({std::string(directive), Level::Trace});
                } else {
                    return std::nullopt;
                }
            } else {
                const std::string_view target = trim(directive.substr(0, equals));
                const auto level = parse_level(trim(directive.substr(equals + 1)));
                if (!level || !is_valid_target(target)) return std::nullopt;
                filter.targets_.push_back({std::string(target), *level});
            }
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, and the same text would be parsed
        // forever.
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    return filter;
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
    Threshold threshold = default_threshold_;
    std::size_t best_length = 0;
    bool have_match = false;
    // A later directive for the same target replaces an earlier one.
    for (const TargetDirective& directive : targets_) {
        if (!target_matches(directive.target, target)) continue;
        // With "app=warn,app::db=debug", the target "app::db::pool" first takes Warn at length 3,
        // then Debug at length 7. Two matches of equal length are the same target text, so >= lets
        // the later one win.
        if (!have_match || directive.target.size() >= best_length) {
            have_match = true;
            best_length = directive.target.size();
            threshold = directive.threshold;
        }
    }
    // Compares by the order in which Level declares its values, so that order must stay from least
    // to most severe.
    return threshold.has_value() && level >= *threshold;
}

LevelFilter level_filter_from(std::optional<std::string_view> variable) {
    if (!variable || trim(*variable).empty()) return LevelFilter::info();
    return LevelFilter::parse(*variable).value_or(LevelFilter::info());
}

}  // namespace velmor::logging
