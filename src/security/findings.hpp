// src/security/findings.hpp: the one record every security check reports a
// finding in, and the severity vocabulary shared by the threat history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::security {

// Only threats are claimed to be malware; suspicious findings ask for a look.
enum class DetectionClass { Threat, Suspicious };

// In order of increasing gravity: sorting by severity uses the order.
enum class Severity { Info, Low, Medium, High, Critical };

struct Detection {
    std::string id;    // random UUID v4, lower-case hyphenated
    std::string path;  // display form: bytes that are not UTF-8 become U+FFFD
    DetectionClass detection_class = DetectionClass::Threat;
    std::string name;
    std::string reason;
    std::string engine;  // "signature", "heuristic", "codesign" or "persistence"
    Severity severity = Severity::Info;
    std::optional<std::string> sha256;  // only for a definition match
    std::uint64_t size_bytes = 0;
    // The installed package the file belongs to: the package system manages
    // it, so it is never offered for quarantine. Set by the scan at its end.
    std::optional<std::string> package;
};

// Exactly "low", "medium", "high" or "critical"; any other text (letter case
// included) is info.
[[nodiscard]] Severity parse_severity(std::string_view text) noexcept;
[[nodiscard]] std::string_view severity_name(Severity severity) noexcept;
[[nodiscard]] std::string_view detection_class_name(DetectionClass detection_class) noexcept;

// A detection with a fresh id.
[[nodiscard]] Detection new_detection(std::string_view path, DetectionClass detection_class, std::string name,
                                      std::string reason, std::string engine, Severity severity,
                                      std::optional<std::string> sha256, std::uint64_t size_bytes);

// Keys in ascending byte order (a job result's convention); sha256 and package are null when absent.
[[nodiscard]] nlohmann::json detection_json(const Detection& detection);

}  // namespace velmor::security
