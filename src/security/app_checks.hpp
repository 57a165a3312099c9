// src/security/app_checks.hpp: the two checks of the malware scan that ask the
// package system about a program instead of comparing its contents: installed
// applications whose package files were changed, and unowned programs
// downloaded from the internet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "security/findings.hpp"

namespace velmor::jobs {
class JobProgress;
}
namespace velmor::platform {
class ExtendedAttributes;
}

namespace velmor::security {

class ProgramTrust;

// The mark a browser (or `curl --xattr`) puts on a file it downloaded: the
// address it came from (freedesktop.org's shared file metadata).
inline constexpr std::string_view kDownloadOriginAttribute = "user.xdg.origin.url";

// Each entry (a desktop entry, in walk order) counts as one scanned item of
// size 0. An application whose program's package has a changed file (not a
// conffile) gives one "Invalid code signature"; each package is verified once.
// Pause and cancel are not looked at; the findings counter is not touched.
[[nodiscard]] std::vector<Detection> verify_applications_step(std::span<const std::string> entries,
                                                              jobs::JobProgress& progress, ProgramTrust& trust);

// The two folders downloads land in, compared component by component,
// downloads first.
struct DownloadFolders {
    std::optional<std::string> downloads;  // nothing: the folder is switched off
    std::optional<std::string> desktop;
};

// One collected file: reports it when it lies in a download folder, is 5 bytes
// to under 256 MiB, carries the download mark, starts with a program header and
// no package owns it. Never fails: every problem means nothing to report.
[[nodiscard]] std::optional<Detection> check_downloaded_executables(const DownloadFolders& folders,
                                                                    platform::ExtendedAttributes& attributes,
                                                                    ProgramTrust& trust, const std::string& path,
                                                                    std::uint64_t size_bytes);

}  // namespace velmor::security
