// The application check (desktop entries against dpkg --verify) and the
// download check (place, size, download mark, program header, ownership).
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fakes/fake_extended_attributes.hpp"
#include "fakes/replaying_runner.hpp"
#include "jobs/progress.hpp"
#include "platform/extended_attributes.hpp"
#include "platform/user_dirs.hpp"
#include "security/app_checks.hpp"
#include "security/program_trust.hpp"
#include "support/process.hpp"
#include "support/process_runner.hpp"
#include "support/temp_home.hpp"
#include "support/tls_server.hpp"

namespace velmor::security {
namespace {

// Kept as a std::string so that c_str() can give setxattr a terminated name.
const std::string kMark(kDownloadOriginAttribute);

// Lets a test point the package tools at another dpkg database while the other options keep their
// defaults.
PackageToolOptions with_admindir(std::string admindir) {
    PackageToolOptions options;
    options.dpkg_admindir = std::move(admindir);
    return options;
}

// Has no event receiver and a job control of its own, so a test can read the counters without
// another job changing them.
jobs::JobProgress quiet_progress() {
    return jobs::JobProgress("job", "security", nullptr, std::make_shared<jobs::JobControl>());
}

// Adds the group header itself, so the body holds just the keys. The returned path is what a
// detection should name later.
std::string write_entry(const std::string& folder, const std::string& name, const std::string& body) {
    const std::string path = folder + "/" + name + ".desktop";
    testing::write_file(path, "[Desktop Entry]\n" + body);
    return path;
}

// ---- applications ----

struct ApplicationsCase {
    const char* name;
    // Each fixture is the name of a recorded answer with pairs of text to replace in it, the old
    // text first.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> fixtures;
    std::string program;
    // Zero or two, because two of the four entries start the program.
    std::size_t detections;
};

class ApplicationsStep : public ::testing::TestWithParam<ApplicationsCase> {};

TEST_P(ApplicationsStep, ReportsOnlyChangedProgramFilesVerifyingEachPackageOnce) {
    const ApplicationsCase& row = GetParam();
    testing::TempHome home;
    // Two entries of the same program, one that is no application, one of a program no package owns.
    const std::vector<std::string> entries{
        write_entry(home.path(), "first", "Type=Application\nExec=" + row.program + " %U\n"),
        write_entry(home.path(), "link", "Type=Link\nURL=https://example.org\n"),
        write_entry(home.path(), "second", "Type=Application\nExec=\"" + row.program + "\"\n"),
        write_entry(home.path(), "missing", "Type=Application\nExec=/nonexistent/program\n")};
    auto runner = std::make_shared<testing::ReplayingRunner>();
    // The tools' answers are replayed from recordings, so the outcome does not depend on the
    // packages of the machine.
    for (const auto& [fixture, replacements] : row.fixtures) runner->add_fixture(fixture, replacements);
    ProgramTrust trust(runner, with_admindir("/tmp/velmor-capture/dpkg"));
    auto progress = quiet_progress();

    const auto detections = verify_applications_step(entries, progress, trust);
    // Every entry counts as scanned, including the link and the one whose program does not exist.
    EXPECT_EQ(progress.files_scanned.load(), entries.size());
    EXPECT_EQ(progress.bytes_scanned.load(), 0U);
    // The step returns its detections but leaves this counter alone, even in the row with two of
    // them.
    EXPECT_EQ(progress.findings.load(), 0U);
    ASSERT_EQ(detections.size(), row.detections);
    for (std::size_t index = 0; index < detections.size(); ++index) {
        const Detection& found = detections[index];
        // Detections follow the order of the entries: the first belongs to entries[0] and the
        // second to entries[2], since entries[1] is the link.
        EXPECT_EQ(found.path, entries[index == 0 ? 0 : 2]);
        EXPECT_EQ(found.name, "Invalid code signature");
        EXPECT_EQ(found.reason,
                  "The application's code signature is broken, which happens when an app is modified after signing. "
                  "Reinstall it from the developer.");
        EXPECT_EQ(found.engine, "codesign");
        EXPECT_EQ(found.severity, Severity::Medium);
        EXPECT_EQ(found.detection_class, DetectionClass::Suspicious);
        EXPECT_EQ(found.size_bytes, 0U);
    }
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg-query"), 1U);  // every program in one search
    EXPECT_EQ(runner->calls_of("/usr/bin/dpkg"), 1U);        // the package once, for both entries
}

INSTANTIATE_TEST_SUITE_P(
    RecordedTools, ApplicationsStep,
    ::testing::Values(
        ApplicationsCase{"changed_binary",
                         {{"dpkg-query/search_admindir", {}}, {"dpkg/verify_changed_binary", {}}},
                         "/usr/bin/ls",
                         2},
        // The same answers about bash: an edited conffile and a file dpkg's path-excludes left out.
        ApplicationsCase{"conffile_and_missing",
                         {{"dpkg-query/search_admindir", {{"coreutils", "bash"}, {"/bin/ls", "/bin/bash"}}},
                          {"dpkg/verify_conffile_and_missing", {}}},
                         "/usr/bin/bash",
                         0}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy of dpkg's database that knows only coreutils, with the seal of /bin/ls changed.
std::string copy_package_database_with_changed_ls(const std::string& folder) {
    // Lays the folder out like dpkg's own admin directory, so the real tools can be pointed at it.
    std::filesystem::create_directories(folder + "/info");
    std::filesystem::create_directories(folder + "/updates");
    std::filesystem::create_directories(folder + "/triggers");
    for (const char* empty : {"diversions", "statoverride", "available"}) testing::write_file(folder + "/" + empty, "");
    const std::string status = testing::read_text("/var/lib/dpkg/status");
    // The status file holds one paragraph per package with a blank line between them. The cut runs
    // from the package's first line to just before that blank line, so the final newline has to be
    // added again when it is written.
    const std::size_t start = status.find("Package: coreutils\n");
    const std::size_t end = status.find("\n\n", start);
    testing::write_file(folder + "/status", status.substr(start, end - start) + "\n");
    std::filesystem::copy_file("/var/lib/dpkg/info/coreutils.list", folder + "/info/coreutils.list");
    const std::string md5sums = testing::read_text("/var/lib/dpkg/info/coreutils.md5sums");
    // Replaces the 32 hex digits in front of "bin/ls" with zeros, and $1 puts the rest of the line
    // back. The newline in the pattern keeps longer names that begin with "bin/ls" untouched.
    testing::write_file(folder + "/info/coreutils.md5sums",
                        std::regex_replace(md5sums, std::regex("[0-9a-f]{32}(  bin/ls\n)"), std::string(32, '0') + "$1"));
    return folder;
}

TEST(RealPackageSystem, AChangedSealMakesLsInvalidAndItsApplicationReported) {
    testing::TempHome home;
    const std::string admindir = copy_package_database_with_changed_ls(home.path() + "/dpkg");
    ProgramTrust trust(support::new_process_runner(), with_admindir(admindir));
    // The installed program is unchanged; it is the recorded sum that no longer agrees, and the
    // comparison cannot tell the two apart.
    EXPECT_EQ(trust.verify_code_signature("/usr/bin/ls").status, SignatureStatus::Invalid);

    const std::string entry = write_entry(home.path(), "ls", "Type=Application\nExec=ls\n");  // found on PATH
    auto progress = quiet_progress();
    const auto detections = verify_applications_step(std::vector{entry}, progress, trust);
    ASSERT_EQ(detections.size(), 1U);
    EXPECT_EQ(detections[0].path, entry);

    // Against the machine's own database, only a changed coreutils would be reported.
    ProgramTrust system(support::new_process_runner());
    // The expected number is worked out from the machine itself, so the test also holds where
    // coreutils really was altered. No answer from package_files_changed counts as unchanged.
    EXPECT_EQ(verify_applications_step(std::vector{entry}, progress, system).size(),
              system.package_files_changed("coreutils").value_or(false) ? 1U : 0U);
}

// ---- downloads ----

std::vector<std::byte> header_bytes(std::initializer_list<unsigned char> bytes) {
    // std::byte has no implicit conversion from a number, so this lets the tables below spell
    // headers as plain hex values.
    std::vector<std::byte> value;
    for (const unsigned char byte : bytes) value.push_back(static_cast<std::byte>(byte));
    return value;
}

void write_bytes(const std::string& path, std::vector<std::byte> head, std::uint64_t size) {
    // An ofstream does not create missing folders, so the file is first made through the helper.
    testing::write_file(path, "");
    std::ofstream file(path, std::ios::binary);
    // Pads the header with zeros to 64 bytes but never beyond the wanted size. Seven bytes with
    // size 4096 are written as 64, while four bytes with size 4 stay four.
    head.resize(std::min<std::uint64_t>(size, std::max<std::size_t>(head.size(), 64)), std::byte{0});
    file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    file.close();
    // Growing a file this way fills it with zeros without writing them, so the row with 300 MiB
    // stays quick and takes little space.
    std::filesystem::resize_file(path, size);  // a sparse tail for the large ones
}

struct DownloadCase {
    const char* name;
    std::string relative_path;
    std::vector<std::byte> head;
    // Used both as the real length of the file and as the size passed to the check.
    std::uint64_t size;
    bool marked;
    bool reported;
};

// The four ELF magic bytes, then the marks for 64-bit, little-endian and version 1.
const auto kElf = header_bytes({0x7F, 0x45, 0x4C, 0x46, 0x02, 0x01, 0x01});

TEST(DownloadCheck, ReportsOnlyMarkedUnownedProgramsInTheDownloadFolders) {
    testing::TempHome home;
    // Keeps the settings of whoever runs the test out of it. No user-dirs.dirs is written here, so
    // the folders are the defaults Downloads and Desktop.
    const testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    // Most rows differ from a reported one in a single point: the mark, the folder, the header or
    // the size. Just under the limit means (256 << 20) - 1 = 268435455 bytes, which is still
    // reported. "Downloads-old" starts with the same letters as "Downloads", so the folder test
    // must compare whole path components.
    const std::vector<DownloadCase> rows{
        {"elf", "Downloads/tool", kElf, 4096, true, true},
        {"mach_o_64", "Downloads/macho", header_bytes({0xCF, 0xFA, 0xED, 0xFE}), 100, true, true},
        {"universal", "Downloads/fat", header_bytes({0xCA, 0xFE, 0xBA, 0xBE}), 100, true, true},
        {"universal_64_header", "Downloads/fat64", header_bytes({0xCA, 0xFE, 0xBA, 0xBF}), 100, true, false},
        {"no_mark", "Downloads/unmarked", kElf, 4096, false, false},
        {"documents", "Documents/tool", kElf, 4096, true, false},
        {"shell_script", "Downloads/install.sh", header_bytes({'#', '!', '/', 'b', 'i', 'n'}), 64, true, false},
        {"desktop", "Desktop/tool", kElf, 4096, true, true},
        {"desktop_300_mib", "Desktop/big", kElf, 300ULL << 20, true, false},
        {"just_under_256_mib", "Downloads/large", kElf, (256ULL << 20) - 1, true, true},
        {"four_bytes", "Downloads/tiny", header_bytes({0x7F, 0x45, 0x4C, 0x46}), 4, true, false},
        {"subfolder", "Downloads/Sub/tool", kElf, 4096, true, true},
        {"sibling_folder", "Downloads-old/tool", kElf, 4096, true, false},
    };
    const DownloadFolders folders{platform::UserDirs::read(home.path()).download(),
                                  platform::UserDirs::read(home.path()).desktop()};
    const auto attributes = platform::new_file_extended_attributes();
    ProgramTrust trust(support::new_process_runner());
    for (const DownloadCase& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = home.path() + "/" + row.relative_path;
        write_bytes(path, row.head, row.size);
        if (row.marked) {
            ASSERT_EQ(::setxattr(path.c_str(), kMark.c_str(), "https://example.org/t", 21, 0), 0);
        }
        const auto found = check_downloaded_executables(folders, *attributes, trust, path, row.size);
        // Fatal on a mismatch, so the lines below see a detection only in rows that expect one.
        ASSERT_EQ(found.has_value(), row.reported);
        if (!found) continue;
        EXPECT_EQ(found->name, "Unsigned downloaded executable");
        EXPECT_EQ(found->reason,
                  "A program downloaded from the internet that is not code-signed. Only run it if you trust the source.");
        EXPECT_EQ(found->engine, "heuristic");
        EXPECT_EQ(found->severity, Severity::Low);
        EXPECT_EQ(found->detection_class, DetectionClass::Suspicious);
        EXPECT_EQ(found->size_bytes, row.size);
        // The check leaves the hash empty, so a reader of the detection cannot count on having
        // one.
        EXPECT_EQ(found->sha256, std::nullopt);
    }
}

TEST(DownloadCheck, FollowsTheUserDirsFileAndTreatsAnUnreadableMarkAsNone) {
    testing::TempHome home;
    const testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    testing::write_file(home.path() + "/.config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9\x63hargements\"\n");
    const platform::UserDirs dirs = platform::UserDirs::read(home.path());
    const DownloadFolders folders{dirs.download(), dirs.desktop()};
    testing::FakeExtendedAttributes attributes;
    ProgramTrust trust(support::new_process_runner());
    // Both files have the same content and the same mark. Once the settings name another download
    // folder, "Downloads" is no longer one, so the location alone decides.
    for (const std::string folder : {"T\xc3\xa9l\xc3\xa9\x63hargements", "Downloads"}) {
        const std::string path = home.path() + "/" + folder + "/tool";
        write_bytes(path, kElf, 100);
        attributes.set(path, kMark, {});  // an empty value counts
    }
    EXPECT_TRUE(check_downloaded_executables(folders, attributes, trust,
                                             home.path() + "/T\xc3\xa9l\xc3\xa9\x63hargements/tool", 100));
    EXPECT_FALSE(check_downloaded_executables(folders, attributes, trust, home.path() + "/Downloads/tool", 100));

    const std::string failing = home.path() + "/T\xc3\xa9l\xc3\xa9\x63hargements/tool";
    // This same file was reported a moment ago, so the refused read of its attributes is what
    // changes the answer. The check then stays silent instead of passing on an error.
    attributes.fail_path(failing, error::make_error(error::ErrorKind::PermissionDenied));
    EXPECT_FALSE(check_downloaded_executables(folders, attributes, trust, failing, 100));
}

TEST(DownloadCheck, ReportsAProgramThatCurlDownloadedWithItsOriginMark) {
    testing::TempHome home;
    const testing::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    // A small ELF built with the tests (this test program itself outgrows the
    // check's size limit in the sanitizer build).
    const std::string program = testing::read_text(testing::program_path("velmor-download-sample"));
    ASSERT_GT(program.size(), 4U);
    // The literal is split because E is a hex digit: "\x7fELF" would take it into the escape.
    ASSERT_EQ(program.substr(0, 4), "\x7f" "ELF");
    testing::PlainTestServer server;
    // The handler holds program by reference. That works because the server is declared after it
    // and is therefore destroyed first.
    server.server().Get("/velmor-tool", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(program, "application/octet-stream");
    });
    server.start();
    const std::string target = home.path() + "/Downloads/velmor-tool";
    // curl does not create missing folders for --output unless told to.
    std::filesystem::create_directories(home.path() + "/Downloads");
    // With --xattr curl itself stores where the file came from in extended attributes, so the mark
    // is not one the test made up.
    const auto curl = testing::run_process(
        {"/usr/bin/curl", "--silent", "--show-error", "--xattr", "--output", target, server.url("/velmor-tool")});
    ASSERT_EQ(curl.exit_status, 0) << curl.err;

    const auto attributes = platform::new_file_extended_attributes();
    const auto mark = attributes->read(target, kMark);
    // Two questions in one: whether the read worked, and whether the attribute is there. Asked
    // before the check, so a file system without attribute support fails here and not as a missed
    // detection.
    ASSERT_TRUE(mark && *mark);
    ProgramTrust trust(support::new_process_runner());
    const platform::UserDirs dirs = platform::UserDirs::read(home.path());
    // The check gets the true size of the program, which must stay below the limit seen in the
    // table above.
    const auto found = check_downloaded_executables({dirs.download(), dirs.desktop()}, *attributes, trust, target,
                                                    program.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, target);
    EXPECT_EQ(found->size_bytes, program.size());
}

}  // namespace
}  // namespace velmor::security
