/*
 * Tests parse_apfs_role_usage, which reads a property list of APFS containers and adds up the
 * space of the first container with a Data volume, split into system and data bytes. One test
 * reads recorded listings in XML and binary form. The others build small listings with helpers
 * that nest: volume inside container, container inside listing, all wrapped by plist_xml. Unusable
 * input must give nullopt, not zeros.
 */
#include "storage/apfs_roles.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace velmor::storage {
namespace {

// Opens the file in binary mode because one of the listings is a binary plist. A file that cannot
// be opened is reported by name and yields an empty string.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(VELMOR_TEST_FIXTURES) + "/tools/diskutil/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string plist_xml(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

// A dictionary for one volume with the given roles and size.
std::string volume(const std::string& roles, long long capacity) {
    // The roles are inserted as they stand, so callers pass finished string elements and may pass
    // several or none.
    return "<dict><key>Roles</key><array>" + roles + "</array><key>CapacityInUse</key><integer>" +
           std::to_string(capacity) + "</integer></dict>";
}

std::string container(const std::string& volumes) {
    return "<dict><key>Volumes</key><array>" + volumes + "</array></dict>";
}

std::string listing(const std::string& containers) {
    return plist_xml("<dict><key>Containers</key><array>" + containers + "</array></dict>");
}

// System: System, Preboot, Recovery, VM, Update and the VM volume whose roles
// also hold a number; Data: Data and the volume that is both Data and System.
// Missing, negative, fractional and text sizes add nothing; the container before
// has no Data volume and the one after is never read.
constexpr ApfsRoleUsage kFixtureUsage{11'000'000'000 + 500'000'000 + 1'000'000'000 + 2'000'000'000 + 3'000'000 + 123,
                                      200'000'000'000 + 40'000'000};

// Both forms hold the same data and must give the same sums: 14,503,000,123 bytes for system and
// 200,040,000,000 for data.
TEST(ParseApfsRoleUsage, SumsTheDataContainerByRoleInBothListingForms) {
    for (const char* name : {"apfs_list.plist", "apfs_list.bplist"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parse_apfs_role_usage(read_fixture(name)), kFixtureUsage);
    }
}

struct UnavailableCase {
    const char* name;
    std::string listing;
};

class ParseApfsRoleUsageUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(ParseApfsRoleUsageUnavailable, GivesNothing) {
    EXPECT_EQ(parse_apfs_role_usage(GetParam().listing), std::nullopt);
}

const std::string kData = volume("<string>Data</string>", 10);

// Cutting the binary listing at 200 bytes loses its trailer, which sits at the end and is needed
// to find the objects. In the last two cases a usable container follows a malformed one, and the
// answer is still nothing: a malformed container ends the search, while a well-formed one without
// a Data volume is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseApfsRoleUsageUnavailable,
    ::testing::Values(UnavailableCase{"empty_output", ""}, UnavailableCase{"not_a_plist", "Unknown verb"},
                      UnavailableCase{"truncated_binary", read_fixture("apfs_list.bplist").substr(0, 200)},
                      UnavailableCase{"root_is_array", plist_xml("<array>" + container(kData) + "</array>")},
                      UnavailableCase{"no_containers", plist_xml("<dict><key>Other</key><array/></dict>")},
                      UnavailableCase{"containers_not_array",
                                      plist_xml("<dict><key>Containers</key>" + container(kData) + "</dict>")},
                      UnavailableCase{"empty_containers", listing("")},
                      UnavailableCase{"no_data_volume", listing(container(volume("<string>System</string>", 10)))},
                      UnavailableCase{"container_without_volumes_first",
                                      listing("<dict><key>Name</key><string>x</string></dict>" + container(kData))},
                      UnavailableCase{"container_not_a_dict_first", listing("<string>x</string>" + container(kData))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseApfsRoleUsage, StopsAtTheFirstDataContainerBeforeAMalformedOne) {
    const auto usage =
        parse_apfs_role_usage(listing(container(kData + volume("<string>VM</string>", 4)) + "<string>x</string>"));
    // The VM volume's 4 bytes count as system and the Data volume's 10 as data; the stray string
    // behind the container is not reached.
    EXPECT_EQ(usage, (ApfsRoleUsage{4, 10}));
}

}  // namespace
}  // namespace velmor::storage
