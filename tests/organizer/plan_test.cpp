// Validation of proposed moves, the plan record, and the cache of recent plans.
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "organizer/plan.hpp"
#include "support/forked_child.hpp"
#include "support/temp_home.hpp"

namespace velmor::organizer {
namespace {

using testing::write_file;

// A home with the files the cases move: Downloads holds the sources.
class PlanValidation : public ::testing::Test {
protected:
    // Declared before policy_ because members are initialized in declaration order and the
    // policy's paths are read from this home.
    testing::TempHome home_;
    // The second path is the data folder that the data_folder row later tries to use as a
    // destination.
    filesystem::SafetyPolicy policy_{home_.path(), home_.path() + "/.local/share/ai.velmor.one"};

    [[nodiscard]] std::string at(const std::string& relative) const { return home_.path() + "/" + relative; }
    // Returns the absolute path it wrote, so a test can create a source and keep the text for its
    // move in one step.
    std::string file(const std::string& relative, const std::string& content = "data") {
        write_file(at(relative), content);
        return at(relative);
    }
    // Hands over the whole list in one call, because repeated sources and names claimed by an
    // earlier move can only be noticed across the list.
    [[nodiscard]] std::vector<PlanOperation> validate(const std::vector<ProposedMove>& moves) const {
        return validate_plan_operations(policy_, moves);
    }
};

struct RejectionCase {
    const char* name;
    std::string source;       // below home unless absolute or empty-prefixed with '!'
    std::string destination;  // below home when it starts with '~/'
    const char* rejection;    // "{home}" stands for the home folder
};

// Only a leading "~/" is replaced, and substr(1) keeps its slash: with home /h,
// "~/Documents/a.pdf" becomes "/h/Documents/a.pdf". A tilde further in, as in the expected text
// "(~/.ssh)", stays literal. Text with neither marker passes unchanged, which is how relative
// paths and paths outside home reach the validator.
std::string expand(const std::string& text, const std::string& home) {
    std::string out = text;
    if (out.starts_with("~/")) out = home + out.substr(1);
    for (std::size_t at = out.find("{home}"); at != std::string::npos; at = out.find("{home}", at)) {
        out.replace(at, 6, home);
    }
    return out;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one PlanValidation already has.
class ValidationRejects : public PlanValidation, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(ValidationRejects, WithTheCheckTextAndItsDisplayPrefix) {
    const RejectionCase& row = GetParam();
    // Every row gets the same tree, so the outcome depends only on the two paths in the row. The
    // file report.pdf is a valid source, which leaves the destination as the sole reason for
    // refusal in the rows that use it.
    file("Downloads/report.pdf", "report");
    file("Downloads/Invoices/old.pdf");
    file("Downloads/Tool.app/Contents/Info.plist");
    // The .git directory is what makes Projects/app count as a repository.
    file("Projects/app/.git/HEAD");
    file(".ssh/id_ed25519");
    // The link leads to a file that could be moved, so the link_source row passes only if the link
    // itself is judged.
    ASSERT_EQ(::symlink("report.pdf", at("Downloads/link.pdf").c_str()), 0);
    // The byte 0xff cannot occur in UTF-8, while a Linux file name may contain it. The file
    // therefore exists, and the refusal concerns its name and not its absence.
    write_file(at("Downloads/") + "bad\xff.pdf", "x");
    const std::vector<PlanOperation> operations =
        validate({{expand(row.source, home_.path()), expand(row.destination, home_.path()), "why", 0.5F}});
    ASSERT_EQ(operations.size(), 1u);
    const PlanOperation& operation = operations[0];
    EXPECT_FALSE(operation.valid);
    EXPECT_EQ(operation.rejection, expand(row.rejection, home_.path()));
    EXPECT_EQ(operation.safety, filesystem::SafetyLevel::Blocked);
    // Stays 0 even in rows where the source exists and holds the 6 bytes of "report": a rejected
    // operation reports no size.
    EXPECT_EQ(operation.size_bytes, 0u);
    EXPECT_FALSE(operation.renamed);
    // The requested destination is still shown after a rejection, passed through display_text and
    // without a number added.
    EXPECT_EQ(operation.destination, error::display_text(expand(row.destination, home_.path())));
}

// Some rows fix which check speaks first. "report.pdf" is relative as well, yet it must be
// reported as having no folder, so that test precedes the one for an absolute path. The repository
// row names a docs folder that does not exist, so the repository has to be found from a folder
// above it. The in_place row has a doubled slash, which a plain comparison of the two texts would
// take for a different path.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidationRejects,
    ::testing::Values(
        RejectionCase{"relative_source", "Downloads/report.pdf", "~/Documents/report.pdf",
                      "Invalid path: source is not a valid path"},
        RejectionCase{"dot_dot_source", "~/Downloads/../Downloads/report.pdf", "~/Documents/report.pdf",
                      "Invalid path: source is not a valid path"},
        RejectionCase{"source_not_utf8", "~/Downloads/bad\xff.pdf", "~/Documents/bad.pdf",
                      "Invalid path: path is not valid UTF-8"},
        RejectionCase{"missing_source", "~/Downloads/gone.pdf", "~/Documents/gone.pdf",
                      "The file or folder no longer exists."},
        RejectionCase{"link_source", "~/Downloads/link.pdf", "~/Documents/link.pdf",
                      "Invalid request: only files can be organized"},
        RejectionCase{"folder_source", "~/Downloads/Invoices", "~/Documents/Invoices",
                      "Invalid request: only files can be organized"},
        RejectionCase{"protected_source", "~/.ssh/id_ed25519", "~/Documents/id_ed25519",
                      "This location is protected: Security-sensitive location (~/.ssh)"},
        RejectionCase{"no_folder", "~/Downloads/report.pdf", "report.pdf", "Invalid path: destination has no folder"},
        RejectionCase{"relative_destination", "~/Downloads/report.pdf", "Images/a.jpg",
                      "Invalid path: destination must be absolute"},
        RejectionCase{"outside_home", "~/Downloads/report.pdf", "/srv/report.pdf",
                      "This location is blocked: destination must be inside your home folder"},
        RejectionCase{"home_itself", "~/Downloads/report.pdf", "~/report.pdf",
                      "This location is blocked: destination cannot be your home folder itself"},
        RejectionCase{"library", "~/Downloads/report.pdf", "~/Library/Docs/report.pdf",
                      "This location is blocked: destination is inside a folder that applications manage"},
        RejectionCase{"data_folder", "~/Downloads/report.pdf", "~/.local/share/ai.velmor.one/report.pdf",
                      "This location is blocked: destination is inside a folder that applications manage"},
        RejectionCase{"hidden_folder", "~/Downloads/report.pdf", "~/Documents/.private/report.pdf",
                      "This location is blocked: destination is a hidden folder"},
        RejectionCase{"repository", "~/Downloads/report.pdf", "~/Projects/app/docs/report.pdf",
                      "This location is protected: destination is inside a source repository ({home}/Projects/app)"},
        RejectionCase{"into_itself", "~/Downloads/report.pdf", "~/Downloads/report.pdf/inner/report.pdf",
                      "Invalid path: cannot move a file into itself"},
        RejectionCase{"no_file_name", "~/Downloads/report.pdf", "~/Documents/..",
                      "Invalid path: destination has no file name"},
        RejectionCase{"hidden_name", "~/Downloads/report.pdf", "~/Documents/.report.pdf",
                      "Invalid path: invalid destination name"},
        RejectionCase{"in_place", "~/Downloads/report.pdf", "~/Downloads//report.pdf",
                      "Invalid request: file is already in place"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlanValidation, PackagesPassTheFileCheckAndMeetTheSafetyPolicy) {
    file("Downloads/Tool.app/Contents/Info.plist");
    // Tool.app is a directory on disk, and an ordinary directory such as Invoices is refused by
    // the folder_source row.
    const auto operations = validate({{at("Downloads/Tool.app"), at("Applications/Tool.app"), "", 1}});
    ASSERT_EQ(operations.size(), 1u);
    // The package is not refused as "not a file": whatever the policy says decides.
    EXPECT_NE(operations[0].rejection, "Invalid request: only files can be organized");
    const auto verdict = filesystem::classify_path_safety(policy_, at("Downloads/Tool.app"),
                                                          filesystem::SafetyPurpose::Organize);
    // The expected result is computed from the classifier instead of written down, so the test
    // follows the policy. It relies on SafetyLevel being ordered by severity, with Review the
    // highest level that still permits a move.
    EXPECT_EQ(operations[0].valid, verdict.level <= filesystem::SafetyLevel::Review);
}

TEST_F(PlanValidation, GivesTakenAndDoublyPlannedNamesTheNextFreeNumber) {
    const std::string report = file("Downloads/report.pdf", "12345");
    const std::string notes = file("Downloads/notes");
    const std::string first = file("Downloads/a/scan.tar.gz");
    const std::string second = file("Downloads/b/scan.tar.gz");
    file("Documents/report.pdf");
    file("Documents/report 2.pdf");
    file("Documents/notes");
    // The five moves build on each other. For the first, "report.pdf" and "report 2.pdf" are on
    // disk, so it gets 3. The third and fourth want the same name in Archives, where nothing
    // exists yet, so the fourth must see what the third has claimed. The last repeats the first
    // source with a free destination.
    const auto operations = validate({
        {report, at("Documents/report.pdf"), "r", 0.9F},
        {notes, at("Documents/notes"), "n", 0.9F},
        {first, at("Archives/scan.tar.gz"), "a", 0.9F},
        {second, at("Archives/scan.tar.gz"), "b", 0.9F},
        {report, at("Documents/again.pdf"), "dup", 0.9F},
    });
    ASSERT_EQ(operations.size(), 5u);
    EXPECT_EQ(operations[0].destination, at("Documents/report 3.pdf"));
    EXPECT_TRUE(operations[0].renamed);
    EXPECT_EQ(operations[0].size_bytes, 5u);
    EXPECT_EQ(operations[0].safety, filesystem::SafetyLevel::Review);
    EXPECT_EQ(operations[1].destination, at("Documents/notes 2"));
    EXPECT_EQ(operations[2].destination, at("Archives/scan.tar.gz"));
    EXPECT_FALSE(operations[2].renamed);
    // Only the last extension is split off, so the number lands between "scan.tar" and ".gz".
    EXPECT_EQ(operations[3].destination, at("Archives/scan.tar 2.gz"));
    EXPECT_TRUE(operations[3].renamed);
    // The repetition is judged by source: Documents/again.pdf is free, and the move is still
    // refused.
    EXPECT_EQ(operations[4].rejection, "Invalid request: file appears more than once in the plan");
    // The index is the position in the submitted list, and rejected operations keep theirs.
    for (std::uint64_t index = 0; index < operations.size(); ++index) EXPECT_EQ(operations[index].index, index);
}

TEST_F(PlanValidation, ClampsConfidencesCutsReasonsAndWritesTheRecordInOrder) {
    const std::string report = file("Downloads/report.pdf");
    std::string reason;
    // 400 characters make 800 bytes. The cut expected below is 600 bytes, which is 300 characters,
    // so the limit counts characters; a limit of 300 bytes would leave only 150 of them.
    for (int i = 0; i < 400; ++i) reason += "\xc3\xa9";  // é: two bytes, one character
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The files x1 to x4 do not exist, so those moves are rejected, and their confidences must be
    // normalized all the same.
    const auto operations = validate({{report, at("Documents/a.pdf"), reason, 1.5F},
                                      {at("Downloads/x1"), at("Documents/x1"), "", -0.2F},
                                      {at("Downloads/x2"), at("Documents/x2"), "", nan},
                                      {at("Downloads/x3"), at("Documents/x3"), "", inf},
                                      {at("Downloads/x4"), at("Documents/x4"), "", 0.9F}});
    EXPECT_EQ(operations[0].reason, reason.substr(0, 600));
    EXPECT_EQ(operations[0].confidence, 1.0F);
    EXPECT_EQ(operations[1].confidence, 0.0F);
    EXPECT_EQ(operations[2].confidence, 0.0F);
    // Infinity becomes 0 and not 1: a value that is not finite counts as no confidence, whereas
    // the finite 1.5 is clamped to the upper bound.
    EXPECT_EQ(operations[3].confidence, 0.0F);

    const OrganizationPlan plan =
        build_organization_plan("rules", OrganizerFolder::Downloads, std::nullopt, std::nullopt, operations, {});
    EXPECT_EQ(plan.valid_count, 1u);
    EXPECT_EQ(plan.rejected_count, 4u);
    const std::string text = write_organization_plan_json(plan).dump();
    // ordered_json keeps the keys as they stand in the text. The plain json type sorts them, which
    // would hide a wrong order.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "origin", "folder", "instruction", "summary", "createdAt",
                                              "operations", "validCount", "rejectedCount", "dataSent"}));
    keys.clear();
    for (const auto& [key, value] : json["operations"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "source", "destination", "reason", "confidence", "sizeBytes",
                                              "safety", "valid", "rejection", "renamed"}));
    // Checked on the raw text because 0.9F widened to double prints as 0.8999999761581421. The
    // comma in the pattern makes sure that no further digits follow.
    EXPECT_NE(text.find("\"confidence\":0.9,"), std::string::npos) << text;
    EXPECT_EQ(json["folder"], "downloads");
    // An absent instruction is written as null, so the key is present either way.
    EXPECT_TRUE(json["instruction"].is_null());
    EXPECT_EQ(json["dataSent"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["operations"][1]["safety"], "blocked");
    EXPECT_EQ(json["operations"][1]["rejection"], "The file or folder no longer exists.");
}

TEST_F(PlanValidation, RefusesAMoveToASecondVolume) {
    const std::string report = file("Downloads/report.pdf");
    // The mount point is created before the fork, so the child finds it ready.
    std::filesystem::create_directories(at("Volume"));
    // A tmpfs in a mount namespace of the child alone stands for a second disk.
    const auto outcome = test_support::run_in_forked_child([&]() -> std::string {
        // Each step that fails returns its own text, which arrives as the child's output, so the
        // final comparison names the step that went wrong.
        if (::unshare(CLONE_NEWNS) != 0) return "unshare failed";
        // Where the root mount is shared, a mount made in the new namespace would still propagate
        // to the parent's. Making the tree private first keeps the tmpfs inside the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mount failed";
        if (::mount("tmpfs", at("Volume").c_str(), "tmpfs", 0, "size=1m") != 0) return "mount failed";
        // Volume/Sorted does not exist, so its volume can only be learned from an existing folder
        // above it, here the tmpfs itself.
        const auto operations = validate({{report, at("Volume/Sorted/report.pdf"), "", 1}});
        return operations[0].rejection.value_or("valid");
    });
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    EXPECT_EQ(outcome.output, "Invalid path: moves across volumes are not supported");
}

TEST_F(PlanValidation, RevalidationRechecksValidOperationsOnlyAndCachesEachVersion) {
    const std::string kept = file("Downloads/kept.pdf");
    const std::string deleted = file("Downloads/deleted.pdf");
    PlanCache cache;
    // The first and third moves are valid at this point; never.pdf does not exist and is rejected
    // at once.
    OrganizationPlan plan = build_organization_plan(
        "rules", OrganizerFolder::Downloads, std::nullopt, std::nullopt,
        validate({{kept, at("Documents/kept.pdf"), "k", 0.9F},
                  {at("Downloads/never.pdf"), at("Documents/never.pdf"), "n", 0.9F},
                  {deleted, at("Documents/deleted.pdf"), "d", 0.9F}}),
        {});
    plan.operations[1].rejection = "an earlier verdict";  // rejected operations are not reconsidered
    // The plan is stored after its rejection text was changed and before the disk changes, because
    // revalidation is given only the id and works from the cached plan.
    cache.cache(plan);
    std::filesystem::remove(deleted);
    file("Documents/kept.pdf");  // the name was taken since

    const auto again = revalidate_organization_plan(policy_, cache, plan.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, plan.id);
    EXPECT_EQ(again->created_at, plan.created_at);
    ASSERT_EQ(again->operations.size(), 3u);
    // A fresh check finds kept.pdf taken and moves on to the next free number, although the cached
    // plan had the plain name.
    EXPECT_EQ(again->operations[0].destination, at("Documents/kept 2.pdf"));
    EXPECT_TRUE(again->operations[0].renamed);
    EXPECT_EQ(again->operations[1].rejection, "an earlier verdict");
    // The third operation keeps index 2 although the rejected one before it was not checked again.
    EXPECT_EQ(again->operations[2].index, 2u);
    EXPECT_EQ(again->operations[2].rejection, "The file or folder no longer exists.");
    EXPECT_EQ(again->valid_count, 1u);
    EXPECT_EQ(again->rejected_count, 2u);
    // The cache now answers with the new version: this operation was valid in the plan stored
    // first.
    EXPECT_EQ(cache.find(plan.id)->operations[2].valid, false);

    OrganizationPlan other = plan;
    other.id = "other";
    cache.cache(other);
    // Every revalidation stores one more entry under the same id instead of replacing the last.
    // Sixteen of them fill the cache to its limit and push out "other", which was stored before
    // them.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(revalidate_organization_plan(policy_, cache, plan.id));
    EXPECT_EQ(cache.size(), kMaxCachedPlans);
    EXPECT_FALSE(cache.find("other"));
    // Drops all versions held under the id at once; the size of 0 also proves that nothing else
    // was left in the cache.
    cache.forget(plan.id);
    EXPECT_EQ(cache.size(), 0u);
    const auto unknown = revalidate_organization_plan(policy_, cache, plan.id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, error::ErrorKind::NotFound);
}

TEST(UniqueFreePath, NumbersTheStemAndKeepsTheLastExtension) {
    testing::TempHome home;
    const std::string folder = home.path() + "/f";
    // Asked before the folder exists: a free path comes back unchanged.
    EXPECT_EQ(unique_free_path(folder + "/free.pdf"), folder + "/free.pdf");
    write_file(folder + "/report.pdf", "");
    write_file(folder + "/archive.tar.gz", "");
    write_file(folder + "/notes", "");
    write_file(folder + "/notes 2", "");
    EXPECT_EQ(unique_free_path(folder + "/report.pdf"), folder + "/report 2.pdf");
    EXPECT_EQ(unique_free_path(folder + "/archive.tar.gz"), folder + "/archive.tar 2.gz");
    // Both "notes" and "notes 2" are taken, so counting goes on to 3. Without an extension the
    // number simply ends the name.
    EXPECT_EQ(unique_free_path(folder + "/notes"), folder + "/notes 3");
}

}  // namespace
}  // namespace velmor::organizer
