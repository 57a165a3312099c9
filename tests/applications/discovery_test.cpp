// Discovery over a fixture XDG tree: the user's data folder, two system data
// folders (one of them a Flatpak installation's exports) and ~/Applications.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "applications/discovery.hpp"
#include "support/temp_home.hpp"
#include "support/temp_tree.hpp"

namespace velmor::applications {
namespace {

using test_support::TempTree;

std::string entry(std::string_view name, std::string_view exec, std::string_view extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + std::string(exec) + "\n" +
           std::string(extra);
}

void make_executable(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0755), 0); }

// An ELF-looking file whose bytes 8–10 carry the AppImage type 2 magic.
std::string appimage_bytes() { return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + std::string(64, '\0'); }

struct Fixture {
    testing::TempHome home;
    TempTree tree;
    ApplicationRoots roots;

    Fixture() {
        roots.home = home.path();
        roots.user_data = home.path() + "/.local/share";
        roots.system_data = {tree.path("share"), tree.path("flatpak/exports/share")};
        roots.appimage_folder = home.path() + "/Applications";
        roots.path_variable = tree.path("bin") + ":/usr/bin:/bin";
        const std::string user = roots.user_data + "/applications/";
        const std::string system = tree.path("share/applications/");
        testing::write_file(user + "shadow.desktop", entry("User copy", "/bin/true"));
        testing::write_file(system + "shadow.desktop", entry("System copy", "/bin/true"));
        testing::write_file(user + "hidden.desktop", "[Desktop Entry]\nHidden=true\n");
        testing::write_file(system + "hidden.desktop", entry("Hidden by the user", "/bin/true"));
        testing::write_file(user + "stale.desktop", entry("Stale", "velmor-absent-tool", "TryExec=velmor-absent-tool\n"));
        testing::write_file(system + "stale.desktop.in", entry("Not an entry name", "/bin/true"));
        testing::write_file(system + "gone.desktop", entry("Gone", "/bin/true", "TryExec=velmor-absent-tool\n"));
        testing::write_file(system + "tryexec.desktop", entry("Found", "velmor-tool --x", "TryExec=velmor-tool\n"));
        tree.write_file("bin/velmor-tool", "#!/bin/sh\n");
        make_executable(tree.path("bin/velmor-tool"));
        testing::write_file(system + "nodisplay.desktop", entry("Helper", "/bin/true", "NoDisplay=true\n"));
        testing::write_file(system + "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
        testing::write_file(system + "noname.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
        testing::write_file(system + "kde/foo.desktop", entry("Foo", "foo"));
        testing::write_file(system + "kde/deeper/bar.desktop", entry("Too deep", "/bin/true"));
        testing::write_file(user + "broken.desktop", "[Desktop Entry\nName=Broken\n");
        testing::write_file(user + "escapes.desktop", entry("Two\\sWords", "/bin/true"));
        testing::write_file(user + "locale.desktop", entry("English", "/bin/true", "Name[de]=Deutsch\n"));
        testing::write_file(user + "quotes.desktop", entry("Quoted", "\"/opt/My App/run\" --new %U"));
        testing::write_file(user + "env.desktop", entry("Env", "env -u LANG GDK_BACKEND=x11 \"/opt/Env App/bin\" %f"));
        testing::write_file(user + "tool.desktop",
                            entry("Tool", "\"" + roots.appimage_folder + "/Tool.AppImage\" %u", "X-AppImage-Version=2.1\n"));
        testing::write_file(roots.appimage_folder + "/Tool.AppImage", appimage_bytes());
        testing::write_file(roots.appimage_folder + "/other.appimage", "not even an image");
        testing::write_file(roots.appimage_folder + "/magic-image", appimage_bytes());
        testing::write_file(roots.appimage_folder + "/notes.txt", "AI\x02 at the start only");
        testing::write_file(roots.appimage_folder + "/sub/Deep.AppImage", appimage_bytes());
        make_flatpak();
    }

    // An installation as Flatpak lays it out: the exported entry links into
    // the app's deploy, reached through current -> x86_64/stable -> active -> commit.
    void make_flatpak() {
        const std::string app = "flatpak/app/org.example.App/";
        tree.write_file(app + "x86_64/stable/0123abcd/files/bin/example-bin", "#!/bin/sh\n");
        tree.write_file(app + "x86_64/stable/0123abcd/metadata", "[Application]\nname=org.example.App\n");
        tree.write_file(app + "x86_64/stable/0123abcd/export/share/applications/org.example.App.desktop",
                        entry("Example", "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=example-bin "
                                         "--file-forwarding org.example.App @@u %U @@",
                              "X-Flatpak=org.example.App\n"));
        tree.make_symlink("0123abcd", app + "x86_64/stable/active");
        tree.make_symlink("x86_64/stable", app + "current");
        tree.make_symlink("../../../app/org.example.App/current/active/export/share/applications/org.example.App.desktop",
                          "flatpak/exports/share/applications/org.example.App.desktop");
        const std::string meta = "flatpak/app/org.example.Meta/";
        tree.write_file(meta + "x86_64/stable/feed/files/bin/meta-bin", "#!/bin/sh\n");
        tree.write_file(meta + "x86_64/stable/feed/metadata", "[Application]\nname=org.example.Meta\ncommand=meta-bin\n");
        tree.make_symlink("feed", meta + "x86_64/stable/active");
        tree.make_symlink("x86_64/stable", meta + "current");
        tree.write_file("flatpak/exports/share/applications/org.example.Meta.desktop",
                        entry("Meta", "/usr/bin/flatpak run org.example.Meta"));
    }
};

struct Expected {
    std::string name;
    std::optional<std::string> program;
    bool system;
    AppStore store = AppStore::None;
    bool bare_appimage = false;
};

TEST(DiscoverApplications, ListsEachDesktopFileIdOnceInMenuPrecedence) {
    Fixture fixture;
    const std::string images = fixture.roots.appimage_folder;
    const std::string deploy = fixture.tree.path("flatpak/app/org.example.App/current/active");
    const std::map<std::string, Expected> expected{
        {"shadow", {"User copy", "/bin/true", false}},
        {"stale", {"Stale", "velmor-absent-tool", false}},  // user entries are listed with a missing TryExec
        {"tryexec", {"Found", fixture.tree.path("bin/velmor-tool"), true}},
        {"kde-foo", {"Foo", "foo", true}},
        {"escapes", {"Two Words", "/bin/true", false}},
        {"locale", {"English", "/bin/true", false}},
        {"quotes", {"Quoted", "/opt/My App/run", false}},
        {"env", {"Env", "/opt/Env App/bin", false}},
        {"tool", {"Tool", images + "/Tool.AppImage", false}},
        {"org.example.App", {"Example", deploy + "/files/bin/example-bin", true, AppStore::Flatpak}},
        {"org.example.Meta",
         {"Meta", fixture.tree.path("flatpak/app/org.example.Meta/current/active") + "/files/bin/meta-bin", true,
          AppStore::Flatpak}},
        {"other.appimage", {"other", images + "/other.appimage", false, AppStore::None, true}},
        {"magic-image", {"magic-image", images + "/magic-image", false, AppStore::None, true}},
    };
    const auto apps = discover_applications(fixture.roots);
    std::map<std::string, const DiscoveredApp*> found;
    for (const DiscoveredApp& app : apps) {
        EXPECT_TRUE(found.emplace(app.bundle_id, &app).second) << "listed twice: " << app.bundle_id;
    }
    for (const auto& [id, want] : expected) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(found.contains(id));
        const DiscoveredApp& app = *found.at(id);
        EXPECT_EQ(app.name, want.name);
        EXPECT_EQ(app.program, want.program);
        EXPECT_EQ(app.in_system_folder, want.system);
        EXPECT_EQ(app.store, want.store);
        EXPECT_EQ(app.is_bare_appimage, want.bare_appimage);
    }
    EXPECT_EQ(found.size(), expected.size());  // hidden, gone, nodisplay, link, noname, broken, deeper, Deep: absent
    EXPECT_EQ(found.at("tool")->appimage_version, "2.1");
    EXPECT_EQ(found.at("org.example.App")->flatpak_deploy, deploy);
    // The user's folder comes first, then each system folder, then the bare AppImages.
    EXPECT_FALSE(apps.front().in_system_folder);
    EXPECT_TRUE(apps.back().is_bare_appimage);
}

TEST(DiscoverApplications, ReadsTheNameForTheLocale) {
    Fixture fixture;
    const testing::ScopedEnv language("LANGUAGE", "");
    const testing::ScopedEnv all("LC_ALL", "");
    const testing::ScopedEnv messages("LC_MESSAGES", "");
    const testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
    for (const DiscoveredApp& app : discover_applications(fixture.roots)) {
        if (app.bundle_id == "locale") {
            EXPECT_EQ(app.name, "Deutsch");
        } else if (app.bundle_id == "escapes") {
            EXPECT_EQ(app.name, "Two Words");
        }
    }
}

TEST(DiscoverApplications, ReadsAnAppImageHeaderWithoutTouchingItsAccessTime) {
    Fixture fixture;
    const std::string image = fixture.roots.appimage_folder + "/magic-image";
    const timespec old_times[2] = {{1'000'000'000, 0}, {900'000'000, 0}};  // access after modification
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), old_times, 0), 0);
    ASSERT_TRUE(is_appimage(image));
    (void)discover_applications(fixture.roots);
    struct stat status {};
    ASSERT_EQ(::stat(image.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, 1'000'000'000);
    EXPECT_FALSE(is_appimage(fixture.roots.appimage_folder + "/notes.txt"));
    EXPECT_FALSE(is_appimage(fixture.roots.appimage_folder + "/sub"));
}

struct ExecCase {
    const char* name;
    std::string_view exec;
    std::optional<std::string> program;
};

class ExecProgram : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecProgram, FindsTheProgramAnExecLineStarts) {
    EXPECT_EQ(exec_program(GetParam().exec, "/nonexistent", std::string("/deploy")), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecProgram,
    ::testing::Values(ExecCase{"field_codes", "%U /opt/app %f", "/opt/app"},
                      ExecCase{"env_assignments", "env A=1 B=2 /opt/app --x", "/opt/app"},
                      ExecCase{"env_unset_takes_a_value", "/usr/bin/env -u NAME /opt/app", "/opt/app"},
                      ExecCase{"only_env", "env A=1", std::nullopt},
                      ExecCase{"flatpak_command", "flatpak run --command=tool org.x.Y", "/deploy/files/bin/tool"},
                      ExecCase{"flatpak_app_path", "flatpak run --command /app/bin/tool org.x.Y//beta",
                               "/deploy/files/bin/tool"},
                      ExecCase{"relative_not_found", "velmor-absent-tool", "velmor-absent-tool"},
                      ExecCase{"broken_quotes", "\"/opt/app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlatpakRunId, CutsTheRefAndSkipsOptionValues) {
    EXPECT_EQ(flatpak_run_id("/usr/bin/flatpak run --branch stable --arch=x86_64 org.x.Y/x86_64/stable %U"), "org.x.Y");
    EXPECT_EQ(flatpak_run_id("flatpak --verbose run org.x.Y"), "org.x.Y");
    EXPECT_EQ(flatpak_run_id("flatpak info org.x.Y"), std::nullopt);
    EXPECT_EQ(flatpak_run_id("/usr/bin/gimp"), std::nullopt);
}

TEST(ApplicationFileKind, AcceptsEntriesByExactNameAndAppImages) {
    TempTree tree;
    tree.write_file("a.desktop", "[Desktop Entry]\n");
    tree.write_file("A.DESKTOP", "[Desktop Entry]\n");
    tree.write_file("Tool.AppImage", "");
    tree.make_dir("folder.desktop");
    tree.make_symlink(tree.path("a.desktop"), "link.desktop");
    EXPECT_EQ(application_file_kind(tree.path("a.desktop")), AppFileKind::DesktopEntry);
    EXPECT_EQ(application_file_kind(tree.path("link.desktop")), AppFileKind::DesktopEntry);
    EXPECT_EQ(application_file_kind(tree.path("Tool.AppImage")), AppFileKind::AppImage);
    EXPECT_EQ(application_file_kind(tree.path("A.DESKTOP")), std::nullopt);
    EXPECT_EQ(application_file_kind(tree.path("folder.desktop")), std::nullopt);
    EXPECT_EQ(application_file_kind(tree.path("absent.desktop")), std::nullopt);
}

}  // namespace
}  // namespace velmor::applications
