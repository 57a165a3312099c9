#include "storage/apfs_roles.hpp"

#include <plist/plist.h>

#include <array>
#include <limits>
#include <memory>

#include "logging/log.hpp"
#include "support/process_runner.hpp"

#include <unistd.h>

namespace velmor::storage {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::storage";
constexpr const char* kDiskTool = "/usr/sbin/diskutil";
// The listing is a few kilobytes per volume and comes back in well under a
// second; a tool still running after this is hung, and the breakdown goes on
// without its details.
constexpr std::chrono::seconds kDiskToolTimeout{30};
constexpr std::size_t kListingLimitBytes = 16 * 1024 * 1024;

struct PlistFree {
    void operator()(plist_t node) const noexcept { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

bool is_type(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

plist_t dict_item(plist_t dict, const char* key) {
    return is_type(dict, PLIST_DICT) ? plist_dict_get_item(dict, key) : nullptr;
}

// The "Roles" array of a volume, or nullptr.
plist_t roles_of(plist_t volume) {
    plist_t roles = dict_item(volume, "Roles");
    return is_type(roles, PLIST_ARRAY) ? roles : nullptr;
}

bool has_role(plist_t roles, std::string_view role) {
    if (roles == nullptr) return false;
    const std::uint32_t count = plist_array_get_size(roles);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(roles, i);
        if (!is_type(item, PLIST_STRING)) continue;
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(item, &length);
        if (text != nullptr && std::string_view(text, length) == role) return true;
    }
    return false;
}

// libplist 2.2 keeps every integer as 64 bits without its sign: a negative
// capacity reads as a value above INT64_MAX. No volume holds 8 EiB, so such a
// value counts as negative, i.e. as 0.
std::uint64_t capacity_in_use(plist_t volume) {
    plist_t capacity = dict_item(volume, "CapacityInUse");
    if (!is_type(capacity, PLIST_UINT)) return 0;
    std::uint64_t value = 0;
    plist_get_uint_val(capacity, &value);
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The first container holding a volume with the Data role; nullopt as soon as
// a container is not a dictionary with a "Volumes" array.
std::optional<plist_t> find_data_container(plist_t containers) {
    const std::uint32_t count = plist_array_get_size(containers);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t volumes = dict_item(plist_array_get_item(containers, i), "Volumes");
        if (!is_type(volumes, PLIST_ARRAY)) return std::nullopt;
        const std::uint32_t volume_count = plist_array_get_size(volumes);
        for (std::uint32_t v = 0; v < volume_count; ++v) {
            if (has_role(roles_of(plist_array_get_item(volumes, v)), "Data")) return volumes;
        }
    }
    return std::nullopt;
}

ApfsRoleUsage sum_by_role(plist_t volumes) {
    constexpr std::array<std::string_view, 5> kSystemRoles{"System", "VM", "Preboot", "Recovery", "Update"};
    ApfsRoleUsage usage;
    const std::uint32_t count = plist_array_get_size(volumes);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t volume = plist_array_get_item(volumes, i);
        if (!is_type(volume, PLIST_DICT)) continue;
        const plist_t roles = roles_of(volume);
        const std::uint64_t size = capacity_in_use(volume);
        if (has_role(roles, "Data")) {
            usage.data_bytes = saturating_add(usage.data_bytes, size);
            continue;
        }
        for (const std::string_view role : kSystemRoles) {
            if (!has_role(roles, role)) continue;
            usage.system_bytes = saturating_add(usage.system_bytes, size);
            break;
        }
    }
    return usage;
}

}  // namespace

std::optional<ApfsRoleUsage> parse_apfs_role_usage(std::string_view listing) {
    if (listing.empty() || listing.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(listing.data(), static_cast<std::uint32_t>(listing.size()), &parsed);
    const OwnedPlist root(parsed);
    if (!is_type(root.get(), PLIST_DICT)) return std::nullopt;
    plist_t containers = plist_dict_get_item(root.get(), "Containers");
    if (!is_type(containers, PLIST_ARRAY) || plist_array_get_size(containers) == 0) return std::nullopt;
    const auto volumes = find_data_container(containers);
    if (!volumes) return std::nullopt;
    return sum_by_role(*volumes);
}

ApfsReading read_apfs_role_usage(support::ProcessRunner& runner) {
    // The tool exists only on macOS; elsewhere there are no details to miss.
    if (::access(kDiskTool, X_OK) != 0) return {};
    const ApfsReading failed{std::nullopt, true};
    support::ProcessRequest request;
    request.argv = {std::string(kDiskTool), "apfs", "list", "-plist"};
    request.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    request.timeout = kDiskToolTimeout;
    request.output_cap = kListingLimitBytes;
    const auto run = runner.run(request);
    if (!run) {
        logging::debug(kTarget, "apfs listing unavailable",
                       {{"error", std::string(error::error_kind_name(run.error()))}});
        return failed;
    }
    if (run->timed_out || run->truncated) {
        logging::warn(kTarget, "apfs listing abandoned", {{"timedOut", run->timed_out}, {"truncated", run->truncated}});
        return failed;
    }
    if (run->exit_code != 0) {
        logging::info(
            kTarget, "apfs listing failed",
            {{"exitCode", run->exit_code ? nlohmann::ordered_json(*run->exit_code) : nlohmann::ordered_json(nullptr)}});
        return failed;
    }
    auto usage = parse_apfs_role_usage(run->out);
    return {usage, !usage.has_value()};
}

}  // namespace velmor::storage
