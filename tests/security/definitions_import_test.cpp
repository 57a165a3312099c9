// The threat-definitions import: its path, file-type and size checks in the
// order of the command, and the replies that end every call.
#include "security/definitions_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "security/threat_history.hpp"
#include "support/test_state.hpp"

namespace velmor::security {
namespace {

namespace fs = std::filesystem;

class DefinitionsImport : public ::testing::Test {
protected:
    std::string dir() const { return app.home.path(); }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = dir() + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, so the bytes
        // are written out and the file closed before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A sparse file of `size` bytes.
    std::string sparse(const std::string& name, std::uint64_t size) const {
        const std::string path = file(name, "");
        // Extending an empty file leaves a hole that reads as zeros, so a file at the bundle limit
        // costs almost no time or space where the file system supports holes.
        fs::resize_file(path, size);
        return path;
    }
    std::size_t event_count() {
        const auto events = list_threat_history(*app.state->db, 1000);
        // A failed query gives 999 rather than 0, so a test that expects no events cannot pass
        // because the history was unreadable.
        return events ? events->size() : 999;
    }
    testing::TestApp app;
};

TEST_F(DefinitionsImport, ReadsFilesUpToTheirLimitThroughLinksAndRefusesTheRest) {
    // The limit is inclusive: 4096 bytes are read and 4097 are refused.
    const std::string exact = file("exact.sig", std::string(4096, 's'));
    const std::string over = file("over.sig", std::string(4097, 's'));
    fs::create_directory(dir() + "/folder");
    fs::create_symlink(exact, dir() + "/link.sig");
    // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((dir() + "/fifo").c_str(), 0600), 0);

    // One path covers two allowances: a "." component is accepted, and a symbolic link is followed
    // to its regular file.
    const auto read = read_definitions_file(dir() + "/./link.sig", kDefinitionsSignatureLimit);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, std::string(4096, 's'));

    // The kind tells what was wrong. InvalidArgument means the path was acceptable but the thing
    // it names was not; InvalidPath means the path's form was refused: relative, with "..", empty,
    // or with a NUL byte. The ".." row leads to a file that exists and fits, so only its spelling
    // can be the cause. The explicit length 8 keeps the NUL and the "b" after it in the string.
    const struct {
        std::string path;
        error::ErrorKind kind;
        std::string message;
    } refusals[] = {
        {over, error::ErrorKind::InvalidArgument, "file is not a valid definitions file"},
        {dir() + "/folder", error::ErrorKind::InvalidArgument, "file is not a valid definitions file"},
        {dir() + "/fifo", error::ErrorKind::InvalidArgument, "file is not a valid definitions file"},  // never blocks
        {"exact.sig", error::ErrorKind::InvalidPath, "invalid path"},
        {dir() + "/folder/../exact.sig", error::ErrorKind::InvalidPath, "invalid path"},
        {"", error::ErrorKind::InvalidPath, "invalid path"},
        {std::string("/tmp/a\0b", 8), error::ErrorKind::InvalidPath, "invalid path"},
    };
    for (const auto& refusal : refusals) {
        const auto result = read_definitions_file(refusal.path, kDefinitionsSignatureLimit);
        // Stops at the first unexpected success, because a result that holds a value has no error
        // to inspect below.
        ASSERT_FALSE(result) << refusal.path;
        EXPECT_EQ(result.error().kind, refusal.kind) << refusal.path;
        EXPECT_EQ(result.error().message, refusal.message) << refusal.path;
    }
}

// Each call gets past one more check than the call before: bundle size, signature path, signature
// text, then the final reply. The function returns an error itself rather than a result, so even
// valid input ends in one.
TEST_F(DefinitionsImport, EveryCallEndsInTheFirstFailureOrNotYetAvailable) {
    const std::string bundle = sparse("bundle.bin", kDefinitionsBundleLimit);
    const std::string too_big = sparse("big.bin", kDefinitionsBundleLimit + 1);
    const std::string signature = file("good.sig", "-----SIGNATURE-----\n\xc3\xa9\n");
    // The byte 0xff cannot occur in UTF-8, whereas the two bytes c3 a9 in the good signature form
    // one valid character.
    const std::string not_utf8 = file("bad.sig", "sig\xff");

    // Both arguments are wrong here, so the kind shows which is checked first: a relative
    // signature path alone would give InvalidPath.
    const auto refused = import_threat_definitions(*app.state->db, too_big, "relative.sig");
    EXPECT_EQ(refused.kind, error::ErrorKind::InvalidArgument);  // the bundle's error wins
    EXPECT_EQ(refused.message, "file is not a valid definitions file");

    const auto missing = import_threat_definitions(*app.state->db, bundle, dir() + "//missing.sig");
    EXPECT_EQ(missing.kind, error::ErrorKind::FileNotFound);
    EXPECT_EQ(missing.path, dir() + "/missing.sig");  // the normalised path

    EXPECT_EQ(import_threat_definitions(*app.state->db, bundle, not_utf8).kind, error::ErrorKind::SignatureInvalid);

    const auto pending = import_threat_definitions(*app.state->db, bundle, signature);
    EXPECT_EQ(pending.kind, error::ErrorKind::NotYetAvailable);
    EXPECT_EQ(pending.message, "Threat definition updates (no trusted signing key configured in this build)");
    // Counted after all four calls: none of these failures leaves an event, not even the signature
    // that is not UTF-8. The growing bundle in the next test does.
    EXPECT_EQ(event_count(), 0U);

    // Through the command bridge: an error record, never a reply.
    const auto reply = app.invoke("import_threat_definitions",
                                  nlohmann::json{{"bundlePath", bundle}, {"signaturePath", signature}});
    // A present reply with `ok` false means that the bridge carried the call and the command
    // itself failed.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_NE(reply->json.find("no trusted signing key configured in this build"), std::string::npos) << reply->json;
}

TEST_F(DefinitionsImport, ABundleThatGrowsPastItsLimitAfterTheCheckIsRejectedWithAnEvent) {
    const std::string bundle = sparse("bundle.bin", kDefinitionsBundleLimit);
    const std::string signature = file("good.sig", "sig");
    // Passed as the last argument, this runs inside the import once the size check is over. The
    // bundle starts exactly at the limit, so it passes that check and only the later read can
    // notice the ten extra bytes.
    const auto grow = [&] { fs::resize_file(bundle, kDefinitionsBundleLimit + 10); };

    const auto rejected = import_threat_definitions(*app.state->db, bundle, signature, grow);
    EXPECT_EQ(rejected.kind, error::ErrorKind::SignatureInvalid);
    const auto events = list_threat_history(*app.state->db, 10);
    ASSERT_TRUE(events);
    // Exactly one event is written for one rejection.
    ASSERT_EQ(events->size(), 1U);
    EXPECT_EQ(events->front().kind, "definitions_rejected");
    EXPECT_EQ(events->front().severity, Severity::High);
    EXPECT_EQ(events->front().title, "Rejected unauthenticated threat definitions");
    EXPECT_EQ(events->front().detail, "The definitions file failed signature verification and was not installed.");
    // The event names no file, so the bundle's path does not enter the history.
    EXPECT_FALSE(events->front().path);
}

}  // namespace
}  // namespace velmor::security
