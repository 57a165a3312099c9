/*
 * Builds the records in which findings are reported and turns them, with their severity and class,
 * into text and JSON. One table of names serves both directions of the severity conversion. A
 * record gets its id and display path when it is made and is turned into JSON by a separate call,
 * so its package can be filled in between.
 */
#include "security/findings.hpp"

#include <array>

#include "error/error.hpp"
#include "support/uuid.hpp"

namespace velmor::security {
namespace {

// Position is meaning here: the order must match the Severity enumerators, because indexes are
// cast to and from them.
constexpr std::array<std::string_view, 5> kSeverityNames{"info", "low", "medium", "high", "critical"};

}  // namespace

Severity parse_severity(std::string_view text) noexcept {
    // "info" is deliberately not matched: it falls to the default like any other word.
    for (std::size_t index = 1; index < kSeverityNames.size(); ++index) {
        // "medium" is found at index 2 and so becomes Severity::Medium.
        if (text == kSeverityNames[index]) return static_cast<Severity>(index);
    }
    return Severity::Info;
}

// The index is not checked, so the value must be one of the five enumerators.
std::string_view severity_name(Severity severity) noexcept { return kSeverityNames[static_cast<std::size_t>(severity)]; }

std::string_view detection_class_name(DetectionClass detection_class) noexcept {
    return detection_class == DetectionClass::Threat ? "threat" : "suspicious";
}

Detection new_detection(std::string_view path, DetectionClass detection_class, std::string name, std::string reason,
                        std::string engine, Severity severity, std::optional<std::string> sha256,
                        std::uint64_t size_bytes) {
    // The values follow the member order of Detection, so reordering its fields means changing
    // this list too. The final nullopt is the package, not yet known here.
    return Detection{support::new_uuid_v4(), error::display_text(path), detection_class, std::move(name),
                     std::move(reason),      std::move(engine),         severity,        std::move(sha256),
                     size_bytes,             std::nullopt};
}

nlohmann::json detection_json(const Detection& detection) {
    // nlohmann::json keeps its keys sorted, which is the byte order asked for.
    return nlohmann::json{{"class", detection_class_name(detection.detection_class)},
                          {"engine", detection.engine},
                          {"id", detection.id},
                          {"name", detection.name},
                          {"package", detection.package ? nlohmann::json(*detection.package) : nlohmann::json(nullptr)},
                          {"path", detection.path},
                          {"reason", detection.reason},
                          {"severity", severity_name(detection.severity)},
                          {"sha256", detection.sha256 ? nlohmann::json(*detection.sha256) : nlohmann::json(nullptr)},
                          {"sizeBytes", detection.size_bytes}};
}

}  // namespace velmor::security
