// The threats a custom scan reports, driven through velmor-invoke as a separate
// process, against what clamscan (an independent scanner, given the same
// SHA-256 definitions as a .hsb file and nothing else) reports for the same
// generated tree.
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "database/connection.hpp"
#include "support/hex.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace velmor::security {
namespace {

using test_support::TempTree;

std::string sha256_hex(std::string_view content) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
    return support::lower_hex(digest);
}

// Only the clamscan list uses `size`. The rows given to velmor carry just the hash and the name.
struct Definition {
    std::string sha256;
    std::size_t size;
    std::string name;
};

// About 300 files of 1 byte to 300 KB in nested folders; 12 of them (and two
// copies) are planted threats whose hashes are the definitions.
std::vector<Definition> generate_tree(TempTree& tree, std::set<std::string>& planted) {
    // The constant seed makes the engine yield the same numbers on each run, so a failing
    // comparison can be repeated with the same standard library.
    std::mt19937_64 random(20261216);
    std::uniform_int_distribution<std::size_t> size_of(1, 300'000);
    std::vector<Definition> definitions;
    const auto bytes = [&](std::size_t size) {
        std::string content(size, '\0');
        for (char& byte : content) byte = static_cast<char>(random() & 0xFF);
        return content;
    };
    for (int i = 0; i < 300; ++i) {
        const std::string content = bytes(size_of(random));
        // The index in the name keeps paths distinct even when two files draw the same folders.
        // The path that write_file returns is what both scanners' output is later compared with,
        // so it must be spelled as they print it.
        const std::string path =
            tree.write_file(fmt::format("f{}/d{}/file{}.bin", random() % 9, random() % 3, i), content);
        // Passes for i = 0, 25, ..., 275, which gives 12 definitions; the other 288 files are
        // there to be left unreported.
        if (i % 25 != 0) continue;
        definitions.push_back({sha256_hex(content), content.size(), fmt::format("Velmor.Planted.{}", i)});
        planted.insert(path);
        // Every second planted file gets a copy elsewhere: i = 0, 50, ..., 250 makes six. Copies
        // add a path but no definition, so one hash has to be reported at two places.
        if (i % 50 == 0) planted.insert(tree.write_file(fmt::format("copies/file{}.dat", i), content));
    }
    return definitions;
}

std::set<std::string> velmor_threats(const std::string& home, const std::string& root,
                                     const std::vector<Definition>& definitions) {
    // The database is opened below at its default place under HOME, which holds only while no
    // XDG_DATA_HOME from the tester's session redirects the tool.
    const testing::ProcessOptions env{{"HOME=" + home},
                                      {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}};
    const std::string invoke = testing::program_path("velmor-invoke");
    // The first run makes the database; the definitions go in before the scan.
    EXPECT_EQ(testing::run_process({invoke, "list_threat_history", "{}"}, env).exit_status, 0);
    {
        // The connection lives only in this block, so it is gone before the scan process opens the
        // same database.
        auto db = database::open_database(home + "/.local/share/ai.velmor.one/velmor.db");
        EXPECT_TRUE(db);
        // The ASSERT macros need a void function, so failures here are recorded with EXPECT and
        // the function returns by hand. The empty set then also fails the comparison in the test.
        if (!db) return {};
        for (const Definition& definition : definitions) {
            EXPECT_TRUE(db->run("INSERT INTO threat_definitions(kind, value, name, severity, source_version) "
                                "VALUES ('sha256', ?1, ?2, 'high', '1')",
                                definition.sha256, definition.name));
        }
    }
    const nlohmann::json arguments{{"scope", "custom"}, {"roots", {root}}};
    const auto run = testing::run_process({invoke, "start_security_scan", arguments.dump()}, env);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // With exceptions off, unparsable output becomes a discarded value. That is not an object, so
    // one check covers both bad JSON and a reply of another shape.
    const auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(result.is_object()) << run.out;
    std::set<std::string> paths;
    if (!result.is_object()) return paths;
    for (const auto& detection : result["detections"]) {
        // Detections of other classes are left out, since clamscan is given nothing but hashes and
        // could not agree on them.
        if (detection["class"] == "threat") paths.insert(detection["path"].get<std::string>());
    }
    return paths;
}

// clamscan -i prints one "path: Name.UNOFFICIAL FOUND" line per infected file.
std::set<std::string> clamscan_threats(const std::string& root, const std::vector<Definition>& definitions,
                                       const std::string& folder) {
    const std::string list = folder + "/list.hsb";
    std::ofstream out(list);
    for (const Definition& definition : definitions) {
        out << definition.sha256 << ':' << definition.size << ':' << definition.name << '\n';
    }
    // Closing flushes the buffered lines; without it clamscan could read a truncated list.
    out.close();
    const auto run = testing::run_process({"/usr/bin/clamscan", "-r", "-i", "--no-summary", "-d", list, root});
    EXPECT_EQ(run.exit_status, 1) << run.err;  // 1: something was found
    std::set<std::string> paths;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The last ": " is the one before the signature name, so a path that holds ": " itself
        // stays whole: "/t/a: b.bin: X.UNOFFICIAL FOUND" gives "/t/a: b.bin".
        const std::size_t colon = line.rfind(": ");
        if (colon != std::string::npos && line.ends_with(" FOUND")) paths.insert(line.substr(0, colon));
    }
    return paths;
}

TEST(ClamscanAgreement, PlantedThreatsAreTheOnesClamscanFindsWithTheSameHashes) {
    if (!std::filesystem::exists("/usr/bin/clamscan")) GTEST_FAIL() << "clamscan is missing: run scripts/setup";
    // Three separate folders keep the database and the definition list out of the scanned tree.
    TempTree tree;
    TempTree home;
    TempTree lists;
    std::set<std::string> planted;
    const auto definitions = generate_tree(tree, planted);
    const auto ours = velmor_threats(home.root(), tree.root(), definitions);
    const auto theirs = clamscan_threats(tree.root(), definitions, lists.root());
    EXPECT_EQ(planted.size(), 18U);
    // clamscan is first held to the planted set, so two scanners that both find nothing cannot
    // pass by agreeing with each other.
    EXPECT_EQ(theirs, planted);
    EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace velmor::security
