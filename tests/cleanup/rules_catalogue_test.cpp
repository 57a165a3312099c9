// The built-in rule catalogue against its published tables, row by row.
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cleanup/rule_roots.hpp"
#include "cleanup/rules.hpp"
#include "support/temp_home.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::SafetyLevel;

// Handed to the builders explicitly, so the expected paths do not depend on who runs the tests. It
// is used as text for comparing paths; the tests create nothing below it.
constexpr std::string_view kHome = "/home/me";

// One row of expected values. The table below fills these fields by position, so their order here
// must match the order inside each row; swapping two fields of the same type, such as description
// and impact, would still compile. The views point at string literals, which live as long as the
// program.
struct ExpectedRule {
    std::string_view id;
    std::string_view title;
    std::string_view category;
    // Compared as plain text with what describe() prints, so the notation must agree to the last
    // character, including the "; " between two roots and the quotes around paths.
    std::string_view roots;  // as the table writes them; paths relative to the home folder
    // Compared as a sequence, so the order of the names counts as well as the set of them.
    std::vector<std::string_view> ignored_names;
    // Written with the f suffix in the rows: the comparison is exact, and a value such as 0.99 has
    // different bits as float and as double.
    float confidence;
    // Independent of minimum_risk: the Ollama and Docker rows pair it with Protected, the Trash
    // row with Review.
    bool report_only;
    SafetyLevel minimum_risk;
    // This text and the two after it are compared in full, so changing the wording of a rule means
    // changing its row here too.
    std::string_view description;
    std::string_view impact;
    std::string_view recovery;
};

// The Smart Clean catalogue in order; rows 7 to 30 are the developer catalogue.
const std::vector<ExpectedRule> kSmartCleanTable = {
    {"browser.chrome", "Chrome Cache", "browser",
     R"(`Whole` "Library/Caches/Google/Chrome")",
     {}, 0.99f, false, SafetyLevel::Safe,
     "Temporary browser cache that Chrome recreates automatically.",
     "Pages load from the network again for a while, so the first visit to each site is slower. You stay signed in, and history, bookmarks and passwords are untouched.",
     "Automatically, as you browse."},
    {"browser.safari", "Safari Cache", "browser",
     R"(`Whole` "Library/Caches/com.apple.Safari")",
     {}, 0.98f, false, SafetyLevel::Safe,
     "Temporary browser cache that Safari recreates automatically. History and bookmarks are not affected.",
     "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
     "Automatically, as you browse."},
    {"browser.firefox", "Firefox Cache", "browser",
     R"(`Whole` "Library/Caches/Firefox")",
     {}, 0.99f, false, SafetyLevel::Safe,
     "Temporary browser cache that Firefox recreates automatically. Profiles are stored elsewhere and not affected.",
     "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
     "Automatically, as you browse."},
    {"browser.edge", "Microsoft Edge Cache", "browser",
     R"(`Whole` "Library/Caches/Microsoft Edge")",
     {}, 0.99f, false, SafetyLevel::Safe,
     "Temporary browser cache that Edge recreates automatically.",
     "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
     "Automatically, as you browse."},
    {"browser.brave", "Brave Cache", "browser",
     R"(`Whole` "Library/Caches/BraveSoftware")",
     {}, 0.99f, false, SafetyLevel::Safe,
     "Temporary browser cache that Brave recreates automatically.",
     "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
     "Automatically, as you browse."},
    {"browser.arc", "Arc Cache", "browser",
     R"(`Whole` "Library/Caches/Arc"; `Whole` "Library/Caches/company.thebrowser.Browser")",
     {}, 0.98f, false, SafetyLevel::Safe,
     "Temporary browser cache that Arc recreates automatically.",
     "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
     "Automatically, as you browse."},
    {"dev.xcode.derived_data", "Xcode DerivedData", "developer",
     R"(`Children` "Library/Developer/Xcode/DerivedData")",
     {}, 0.98f, false, SafetyLevel::Safe,
     "Intermediate build products and indexes. Xcode rebuilds them on the next build.",
     "Your next Xcode build is a full rebuild, which is slow on a large project. Indexing runs again too, so code completion is briefly unavailable. Source code and settings are untouched.",
     "Xcode rebuilds it on the next build."},
    {"dev.xcode.archives", "Xcode Archives", "developer",
     R"(`Children` "Library/Developer/Xcode/Archives")",
     {}, 0.6f, false, SafetyLevel::Review,
     "Archived app builds. Needed to re-submit builds or symbolicate crash logs for shipped versions.",
     "You lose the ability to symbolicate crash reports from versions you already shipped. Keep any archive matching a release that is still in users' hands.",
     "Not recoverable — archives cannot be rebuilt identically."},
    {"dev.xcode.device_support", "Device Support Files", "developer",
     R"(`Children` "Library/Developer/Xcode/iOS DeviceSupport"; `Children` "Library/Developer/Xcode/watchOS DeviceSupport"; `Children` "Library/Developer/Xcode/tvOS DeviceSupport")",
     {}, 0.85f, false, SafetyLevel::Review,
     "Debug symbols for device OS versions. Xcode copies them again when you connect a device.",
     "Debugging on a device running that iOS version needs the support files again; Xcode re-extracts them the next time you plug the device in, which takes a few minutes.",
     "Reconnect the device with Xcode open."},
    {"dev.simulator.caches", "Simulator Caches", "developer",
     R"(`Whole` "Library/Developer/CoreSimulator/Caches")",
     {}, 0.95f, false, SafetyLevel::Safe,
     "Simulator dyld and runtime caches, regenerated automatically.",
     "Simulators start slower once. Installed simulator apps and their data are untouched.",
     "Automatically, on next simulator launch."},
    {"dev.npm", "npm Cache", "developer",
     R"(`Whole` ".npm/_cacache")",
     {}, 0.97f, false, SafetyLevel::Safe,
     "Downloaded package tarballs. npm downloads them again when needed.",
     "`npm install` re-downloads packages instead of reading them locally, so installs are slower until the cache refills. Nothing in node_modules is touched.",
     "`npm install`, or `npm cache verify` to check it first."},
    {"dev.pnpm", "pnpm Store", "developer",
     R"(`Whole` "Library/pnpm/store"; `Whole` ".pnpm-store")",
     {}, 0.75f, false, SafetyLevel::Review,
     "Content-addressed package store. Projects hard-link into it, so space may only be reclaimed once node_modules are removed too.",
     "pnpm's store backs existing node_modules through links, so removing it can break installed projects until you reinstall. Prefer `pnpm store prune`, which removes only what nothing references.",
     "`pnpm install` in each project, or `pnpm store prune` instead of deleting."},
    {"dev.yarn", "Yarn Cache", "developer",
     R"(`Whole` "Library/Caches/Yarn")",
     {}, 0.97f, false, SafetyLevel::Safe,
     "Downloaded package archives. Yarn fetches them again when needed.",
     "`yarn install` re-downloads packages. Nothing in node_modules is touched.",
     "`yarn install`, or `yarn cache clean` to do it the supported way."},
    {"dev.pip", "pip Cache", "developer",
     R"(`Whole` "Library/Caches/pip"; `Whole` ".cache/pip")",
     {}, 0.97f, false, SafetyLevel::Safe,
     "Downloaded Python wheels. pip downloads them again when needed.",
     "`pip install` re-downloads wheels instead of reusing them. Installed packages and virtual environments are untouched.",
     "`pip install`, or `pip cache purge` instead."},
    {"dev.cargo.registry", "Cargo Registry Cache", "developer",
     R"(`Whole` ".cargo/registry/cache"; `Whole` ".cargo/registry/src")",
     {}, 0.95f, false, SafetyLevel::Safe,
     "Downloaded and extracted crate sources. Cargo fetches them again when building.",
     "`cargo build` re-downloads crate sources on the next build of each project. Compiled artifacts in target/ are untouched.",
     "`cargo build` or `cargo fetch`."},
    {"dev.cargo.git", "Cargo Git Checkouts", "developer",
     R"(`Whole` ".cargo/git/checkouts")",
     {}, 0.85f, false, SafetyLevel::Review,
     "Git dependency checkouts. Cargo clones them again when building.",
     "Projects depending on git crates re-clone them on the next build, which is slower than a registry fetch.",
     "`cargo build` or `cargo fetch`."},
    {"dev.gradle", "Gradle Caches", "developer",
     R"(`Whole` ".gradle/caches")",
     {}, 0.9f, false, SafetyLevel::Safe,
     "Downloaded dependencies and build caches. Gradle rebuilds them (the next build will be slower).",
     "The next Gradle build re-downloads every dependency — often several gigabytes on an Android project, and it will fail offline. Build speed also drops until the build cache refills.",
     "Any `./gradlew` build, with a network connection."},
    {"dev.maven", "Maven Repository", "developer",
     R"(`Whole` ".m2/repository")",
     {}, 0.75f, false, SafetyLevel::Review,
     "Local Maven artifact cache. May contain locally installed artifacts that cannot be re-downloaded.",
     "The next Maven build re-downloads every dependency and will fail offline.",
     "`mvn install`, with a network connection."},
    {"dev.android_studio", "Android Studio Caches", "developer",
     R"(`ChildFoldersWithPrefix` "Library/Caches/Google", prefix "AndroidStudio")",
     {}, 0.95f, false, SafetyLevel::Safe,
     "IDE indexes and caches. Android Studio rebuilds them on launch.",
     "Android Studio re-indexes on next launch, so it is sluggish for a few minutes. Projects and SDKs are untouched.",
     "Automatically, on next launch."},
    {"dev.jetbrains", "JetBrains Caches", "developer",
     R"(`Children` "Library/Caches/JetBrains")",
     {}, 0.95f, false, SafetyLevel::Safe,
     "IDE indexes and caches. JetBrains IDEs rebuild them on launch.",
     "The IDE re-indexes your projects on next launch and is sluggish while it does. Settings, plugins and projects are untouched.",
     "Automatically, on next launch."},
    {"dev.homebrew", "Homebrew Cache", "developer",
     R"(`Children` "Library/Caches/Homebrew")",
     {}, 0.97f, false, SafetyLevel::Safe,
     "Downloaded bottles and source archives. Homebrew downloads them again when needed.",
     "Downloaded bottles are removed. Installed formulae keep working; only reinstalling or rolling back a version needs another download.",
     "`brew install` re-downloads, or use `brew cleanup` to do this the supported way."},
    {"dev.cocoapods", "CocoaPods Cache", "developer",
     R"(`Whole` "Library/Caches/CocoaPods")",
     {}, 0.95f, false, SafetyLevel::Safe,
     "Downloaded pod sources. CocoaPods fetches them again on the next install.",
     "`pod install` re-downloads pod sources. Pods already integrated into your project are untouched.",
     "`pod install`."},
    {"dev.playwright", "Playwright Browsers", "developer",
     R"(`Whole` "Library/Caches/ms-playwright")",
     {}, 0.97f, false, SafetyLevel::Review,
     "Browser builds downloaded by Playwright — Chromium, Firefox, WebKit and ffmpeg. These are programs, not a cache.",
     "Every Playwright test on this computer fails until the browsers are downloaded again, which is one to two gigabytes.",
     "`npx playwright install`."},
    {"dev.uv", "uv Cache", "developer",
     R"(`Whole` ".cache/uv")",
     {}, 0.95f, false, SafetyLevel::Review,
     "Downloaded and built Python packages. uv re-fetches what it needs, and `uv cache prune` clears only unreachable entries. Existing virtual environments keep working.",
     "uv hardlinks installed files into virtual environments, so the space actually freed can be less than the size shown, and existing environments keep working. New installs re-download instead of reusing the cache.",
     "`uv sync` or `uv pip install`. `uv cache prune` removes only unreachable entries."},
    {"ai.huggingface.hub", "Hugging Face Models", "ai_models",
     R"(`ChildFoldersWithPrefix` ".cache/huggingface/hub", prefix "models--")",
     {}, 0.95f, false, SafetyLevel::Review,
     "Models downloaded by transformers, diffusers or MLX. Each is re-downloaded on next use, which can take a long time on a slow connection.",
     "The next load of that model downloads it again — often several gigabytes, and slow. Anything you fine-tuned and saved elsewhere is unaffected; only the download cache is here.",
     "Re-downloaded automatically when the model is next loaded."},
    {"ai.whisper", "Whisper Models", "ai_models",
     R"(`ChildrenWithExtensions` ".cache/whisper", extensions "pt", 1 day)",
     {}, 0.95f, false, SafetyLevel::Review,
     "Speech-to-text model weights downloaded by OpenAI Whisper. Re-downloaded on next use; the large models are several gigabytes each.",
     "The next transcription re-downloads the weights. large-v3 alone is about 3 GB.",
     "Re-downloaded automatically on next use."},
    {"ai.lmstudio.models", "LM Studio Models", "ai_models",
     R"(`Children` ".lmstudio/models")",
     {}, 0.92f, false, SafetyLevel::Review,
     "Models downloaded through LM Studio, grouped by publisher. Each can be downloaded again from inside LM Studio.",
     "The model disappears from LM Studio until you download it again, which is several gigabytes per model.",
     "Download again inside LM Studio."},
    {"ai.torch.hub", "PyTorch Hub Cache", "ai_models",
     R"(`Whole` ".cache/torch/hub")",
     {}, 0.93f, false, SafetyLevel::Review,
     "Checkpoints downloaded by torch.hub. Re-downloaded when a model is loaded again.",
     "The next `torch.hub.load` re-downloads the checkpoint.",
     "Re-downloaded automatically on next use."},
    {"ai.ollama.models", "Ollama Models", "ai_models",
     R"(`Whole` ".ollama/models")",
     {}, 1.0f, true, SafetyLevel::Protected,
     "Models pulled or built by Ollama. Remove them with `ollama rm` — models you created locally with `ollama create` cannot be downloaded again, so Velmor will not delete this.",
     "Velmor will not delete these. Models you pulled can be re-pulled, but a model you built locally with `ollama create` exists nowhere else and cannot be downloaded again.",
     "`ollama pull <model>` for pulled models. A locally created model is gone for good."},
    {"dev.docker.disk", "Docker Disk Image", "developer",
     R"(`Whole` "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw")",
     {}, 1.0f, true, SafetyLevel::Protected,
     "Docker Desktop's virtual disk holding images, containers and volumes. Remove unused images with Docker itself (docker system prune) — deleting this file destroys all containers and volumes.",
     "Velmor will not delete this. Removing the file destroys every container, image and volume on this computer at once.",
     "`docker system prune` removes only what is unused, and is the safe way to reclaim this space."},
    {"system.user_caches", "Application Caches", "system_junk",
     R"(`Children` "Library/Caches")",
     {"com.apple.akd", "com.apple.nsurlsessiond", "CloudKit", "com.apple.bird", "com.apple.containermanagerd", "FamilyCircle", "com.apple.ap.adprivacyd", "ai.velmor.one"}, 0.9f, false, SafetyLevel::Safe,
     "Cache data that apps rebuild when needed. Quit the app first for the best result.",
     "Apps rebuild their caches on next launch, so a few may start slower once. Some apps keep settings here too, which is why anything Velmor cannot identify is left out.",
     "Automatically, on next launch."},
    {"system.user_logs", "User Logs", "logs",
     R"(`Children` "Library/Logs")",
     {"DiagnosticReports", "Velmor One", "ai.velmor.one"}, 0.95f, false, SafetyLevel::Safe,
     "Diagnostic log files written by apps. They are not needed for apps to work.",
     "Nothing stops working. You lose diagnostic history, which matters only if you are mid-way through debugging something and need the older entries.",
     "New logs are written as apps run."},
    {"system.crash_reports", "Crash Reports", "logs",
     R"(`Children` "Library/Logs/DiagnosticReports")",
     {}, 0.97f, false, SafetyLevel::Safe,
     "Reports from past app crashes. Only useful if you plan to send them to a developer.",
     "Nothing stops working. You lose the crash history, which is worth keeping if you are about to report a bug to a developer.",
     "Written again on the next crash."},
    {"system.temp", "Temporary Files", "system_junk",
     "`ChildrenOlderThan` the temporary folder, 3 days",
     {}, 0.8f, false, SafetyLevel::Review,
     "Temporary files older than 3 days. Running apps may still use some of them, so review first.",
     "Nothing stops working. Anything still in use is skipped.",
     "Automatically."},
    {"downloads.installers", "Old Installers", "installers",
     R"(`ChildrenWithExtensions` "Downloads", extensions "dmg", "pkg", "mpkg", "xip", 7 days; `ChildrenWithExtensions` "Desktop", extensions "dmg", "pkg", "mpkg", "xip", 7 days)",
     {}, 0.85f, false, SafetyLevel::Review,
     "Disk images and installer packages older than a week. Usually not needed after installing.",
     "You lose the installer, not the installed app. Anything already installed keeps working; you would re-download only to install it somewhere else.",
     "Download again from the vendor."},
    {"downloads.old", "Old Downloads", "downloads",
     R"(`ChildrenOlderThan` "Downloads", 180 days)",
     {}, 0.6f, false, SafetyLevel::Review,
     "Downloads you haven't opened or modified in 180 days. Old does not mean unneeded — review before removing.",
     "These are your own files, so check the list. Nothing regenerates them.",
     "Not recoverable except from the Trash or a backup."},
    {"system.ios_updates", "iOS Software Updates", "installers",
     R"(`Children` "Library/iTunes/iPhone Software Updates"; `Children` "Library/iTunes/iPad Software Updates")",
     {}, 0.9f, false, SafetyLevel::Review,
     "Downloaded device firmware. It is downloaded again if needed.",
     "The next iOS update for a connected device downloads again, which can be several gigabytes.",
     "Downloaded again when you next update a device."},
    {"system.trash", "Trash", "trash",
     R"(`Whole` ".Trash")",
     {}, 1.0f, true, SafetyLevel::Review,
     "Items already in the Trash. Empty the Trash in Files to reclaim this space — emptying cannot be undone.",
     "Permanently frees what you already chose to delete. Nothing here can be restored afterwards.",
     "Not recoverable."},
};

// Holds just what differs from one project rule to the next. What they have in common, such as the
// "developer" category, the Review level and the absence of fixed roots, is asserted as constants
// in the test that walks this table.
struct ExpectedProjectRule {
    std::string_view folder_name;
    // Compared in order. The __pycache__ row leaves the list empty, so that folder name stands
    // without any marker file beside it.
    std::vector<std::string_view> marker_files;
    std::string_view id;
    std::string_view title;
    float confidence;
    std::string_view description;
    std::string_view impact;
    std::string_view recovery;
};

// Compared by index with project_rule_table(), so a new rule must be inserted at the same place in
// both. The build and .gradle rows list the same four marker files and are told apart by folder
// name alone.
const std::vector<ExpectedProjectRule> kProjectTable = {
    {"target", {"Cargo.toml"}, "dev.project.cargo_target", "Rust build output", 0.92f,
     "Compiled artifacts in target/. `cargo build` recreates them.",
     "The next `cargo build` in that project is a full rebuild from scratch — minutes on a large crate. Source code, Cargo.toml and Cargo.lock are untouched.",
     "`cargo build`."},
    {"node_modules", {"package.json"}, "dev.project.node_modules", "node_modules", 0.88f,
     "Installed JavaScript dependencies. `npm install` / `pnpm install` recreates them from the lockfile.",
     "That project cannot run or build until you reinstall. The lockfile is untouched, so you get the same versions back.",
     "`npm install`, `pnpm install` or `yarn install` in that project."},
    {"build", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "dev.project.gradle_build", "Gradle build output", 0.9f,
     "Build output generated by Gradle. The next build recreates it.",
     "The next build of that project is a full rebuild. Source and Gradle config are untouched.",
     "Any `./gradlew` build."},
    {".gradle", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "dev.project.gradle_cache", "Project Gradle cache", 0.9f,
     "Per-project Gradle cache. Gradle recreates it.",
     "The project's incremental build state is lost, so the next build is slower. Nothing needs re-downloading.",
     "Any `./gradlew` build."},
    {"__pycache__", {}, "dev.project.pycache", "Python bytecode cache", 0.97f,
     "Compiled .pyc files. Python regenerates them on import.",
     "Nothing. Python regenerates bytecode on the next import, costing milliseconds.",
     "Automatically, on next run."},
    {".next", {"package.json"}, "dev.project.next", "Next.js build output", 0.9f,
     "Next.js build cache and output. `next build` recreates it.",
     "The next `next build` or `next dev` recompiles from scratch, so the first start is slower. Source is untouched.",
     "`next dev` or `next build`."},
};

// Restores TMPDIR when the test ends.
class TmpdirGuard {
public:
    // Copies the value into a string at once, because the pointer from getenv may stop being valid
    // after a later setenv or unsetenv.
    TmpdirGuard() {
        if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early. An unset
    // variable is unset again rather than set to an empty text.
    ~TmpdirGuard() {
        if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    // A copy would write the saved value back a second time, at whatever moment that copy was
    // destroyed.
    TmpdirGuard(const TmpdirGuard&) = delete;
    TmpdirGuard& operator=(const TmpdirGuard&) = delete;

private:
    // Empty optional means TMPDIR was not set; an optional holding "" means it was set to nothing.
    // The destructor needs that difference to put back exactly what was there.
    std::optional<std::string> saved_;
};

// Turns a full path into the wording of the tables: "/home/me/Downloads" becomes "Downloads" in
// quotes, and the user's temporary folder becomes a fixed phrase, since its path varies between
// machines. A path that fits neither is spelled out in full, so that a failed comparison shows
// where the root points.
std::string relative_to_home(const std::string& path) {
    // The trailing slash keeps a neighbour such as /home/meta from passing as a folder inside
    // /home/me.
    const std::string prefix = std::string(kHome) + "/";
    // Tried before the temporary folder, so a TMPDIR below this home would be printed as a
    // relative path and not as the phrase.
    if (path.starts_with(prefix)) return fmt::format("\"{}\"", path.substr(prefix.size()));
    if (path == user_temp_dir()) return "the temporary folder";
    return fmt::format("outside the home folder: {}", path);
}

// The counterpart of relative_to_home for the Linux column, whose expected texts hold full paths
// without quotes. It exists as a function so that it can be passed as describe()'s place argument.
std::string as_is(const std::string& path) { return path; }

// Singular for exactly one: 1 gives "1 day", as in the Whisper row, and 7 gives "7 days".
std::string days_text(std::uint32_t days) { return fmt::format("{} {}", days, days == 1 ? "day" : "days"); }

// The separator is put before each entry but the first, so "dmg" and "pkg" give "dmg", "pkg" with
// no comma at the end. An empty list gives an empty text, which is why the Linux row for Firefox
// ends in the word extensions and a space.
std::string quoted_list(const std::vector<std::string_view>& texts) {
    std::string list;
    for (const std::string_view text : texts) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", text);
    return list;
}

// One root in the tables' own notation, e.g. `Children` "Library/Caches".
std::string describe(const RuleRoot& root, std::string (*place)(const std::string&) = relative_to_home) {
    // The visitor is called with the concrete root type held by the variant, and place decides how
    // its path is written. One printer thus serves both columns: quoted paths relative to the home
    // for macOS, full paths for Linux.
    return std::visit(
        [place](const auto& r) -> std::string {
            using Root = std::decay_t<decltype(r)>;
            // These have to be if constexpr branches. The root types have different members, for
            // example path on WholeRoot but folder on the others, so an ordinary if would not
            // compile for the types a branch is not meant for.
            if constexpr (std::is_same_v<Root, WholeRoot>) {
                return "`Whole` " + place(r.path);
            } else if constexpr (std::is_same_v<Root, ChildrenRoot>) {
                return "`Children` " + place(r.folder);
            } else if constexpr (std::is_same_v<Root, ChildFoldersWithPrefixRoot>) {
                return fmt::format("`ChildFoldersWithPrefix` {}, prefix \"{}\"", place(r.folder), r.prefix);
            } else if constexpr (std::is_same_v<Root, ChildrenWithExtensionsRoot>) {
                // Extensions come before the age, as in the tables: extensions "pt", 1 day.
                return fmt::format("`ChildrenWithExtensions` {}, extensions {}, {}", place(r.folder),
                                   quoted_list(r.extensions), days_text(r.age_days));
            } else if constexpr (std::is_same_v<Root, OwnFilesWithPrefixRoot>) {
                // The prefix is quoted even when empty, so a root that takes files of every name
                // prints as prefix "", which is what the crash report row of the Linux column
                // expects.
                return fmt::format("`OwnFilesWithPrefix` {}, prefix \"{}\"", place(r.folder), r.prefix);
            } else if constexpr (std::is_same_v<Root, EntriesInChildFoldersRoot>) {
                // Names and extensions are both printed even if one list is empty, so the text
                // shows which of the two a root goes by.
                return fmt::format("`EntriesInChildFolders` {}, names {}, extensions {}", place(r.folder),
                                   quoted_list(r.names), quoted_list(r.extensions));
            } else {
                // Takes whatever type is left, which is meant to be ChildrenOlderThanRoot. A new
                // root type with the members folder and age_days would land here under the wrong
                // name, so it needs a branch of its own above. The own_plain_entries_only flag is
                // not part of the text; a separate test covers it.
                return fmt::format("`ChildrenOlderThan` {}, {}", place(r.folder), days_text(r.age_days));
            }
        },
        root);
}

// Joins the roots in their given order, so a changed order fails the comparison as well. No roots
// give an empty text, the same value expected_linux_roots returns for a rule without a Linux
// column.
std::string describe(const std::vector<RuleRoot>& roots, std::string (*place)(const std::string&) = relative_to_home) {
    std::string text;
    for (const RuleRoot& root : roots) text += (text.empty() ? "" : "; ") + describe(root, place);
    return text;
}

using XdgUnset = testing::XdgVariablesUnset;

// The macOS column of the locations table for one rule.
std::vector<RuleRoot> macos_roots(std::string_view rule_id) {
    // Rows are taken by non-const reference so that the roots of the matching one can be moved out
    // instead of copied.
    for (RuleLocations& row : rule_locations(rule_folders_for_home(std::string(kHome)))) {
        if (row.rule_id == rule_id) return std::move(row.macos);
    }
    // An unknown id ends up as an empty description. Every row of the Smart Clean table names at
    // least one root, so the comparison in expect_rule then fails instead of passing unnoticed.
    return {};
}

// Checks with EXPECT throughout, so one run lists every field of a row that differs, and the trace
// adds the id of the expected row to each message.
void expect_rule(const CleanupRule& rule, const ExpectedRule& expected) {
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(rule.id, expected.id);
    EXPECT_EQ(rule.title, expected.title);
    EXPECT_EQ(rule.category, expected.category);
    // Looks the roots up in the macOS column and not in rule.roots. The rule's own list also takes
    // in Linux roots, which depend on the XDG variables, while the table above describes the macOS
    // part alone.
    EXPECT_EQ(describe(macos_roots(rule.id)), expected.roots);
    EXPECT_EQ(rule.ignored_names, expected.ignored_names);
    // Exact 32-bit values: findings carry the float widened to double.
    EXPECT_EQ(rule.confidence, expected.confidence);
    EXPECT_EQ(rule.report_only, expected.report_only);
    EXPECT_EQ(rule.minimum_risk, expected.minimum_risk);
    EXPECT_EQ(rule.description, expected.description);
    EXPECT_EQ(rule.impact, expected.impact);
    EXPECT_EQ(rule.recovery, expected.recovery);
}

TEST(SmartCleanCatalogue, MatchesTheTableRowByRow) {
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the rules are built.
    const XdgUnset xdg;
    const std::vector<CleanupRule> rules = build_smart_clean_rules(std::string(kHome));
    // Stops the test on a difference in length, since the loop uses one index for both lists and
    // could run past the end of the shorter one.
    ASSERT_EQ(rules.size(), kSmartCleanTable.size());
    for (std::size_t i = 0; i < rules.size(); ++i) expect_rule(rules[i], kSmartCleanTable[i]);
}

TEST(SmartCleanCatalogue, DeveloperCatalogueIsRowsSevenToThirty) {
    const std::vector<CleanupRule> rules = build_developer_rules(std::string(kHome));
    // Rows 7 to 30 inclusive are 30 - 7 + 1 = 24 rules. They include the ai_models rows, so this
    // catalogue is wider than the "developer" category.
    ASSERT_EQ(rules.size(), 24u);
    // Row 7 has index 6, hence the offset: rules[0] meets dev.xcode.derived_data and rules[23]
    // meets index 29, dev.docker.disk. A rule added among the browser rows moves this offset.
    for (std::size_t i = 0; i < rules.size(); ++i) expect_rule(rules[i], kSmartCleanTable[6 + i]);
}

TEST(SmartCleanCatalogue, ProjectRuleTableMatchesRowByRow) {
    const std::vector<ProjectRuleSpec> table = project_rule_table();
    // Guards the shared index in the loop, as in the Smart Clean test.
    ASSERT_EQ(table.size(), kProjectTable.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProjectRuleSpec& row = table[i];
        const ExpectedProjectRule& expected = kProjectTable[i];
        SCOPED_TRACE(expected.id);
        EXPECT_EQ(row.folder_name, expected.folder_name);
        EXPECT_EQ(row.marker_files, expected.marker_files);
        EXPECT_EQ(row.rule.id, expected.id);
        EXPECT_EQ(row.rule.title, expected.title);
        EXPECT_EQ(row.rule.category, "developer");
        // A project rule names no fixed place. Which folders it concerns is said by folder_name
        // and marker_files in the same row, so roots here would be a second, conflicting source.
        EXPECT_TRUE(row.rule.roots.empty());
        EXPECT_TRUE(row.rule.ignored_names.empty());
        EXPECT_EQ(row.rule.confidence, expected.confidence);
        EXPECT_FALSE(row.rule.report_only);
        // The same level for all project rules, whatever their confidence: even the bytecode cache
        // with 0.97 is Review.
        EXPECT_EQ(row.rule.minimum_risk, SafetyLevel::Review);
        EXPECT_EQ(row.rule.description, expected.description);
        EXPECT_EQ(row.rule.impact, expected.impact);
        EXPECT_EQ(row.rule.recovery, expected.recovery);
    }
}

TEST(SmartCleanCatalogue, RuleIdsAreUniqueAcrossEveryCatalogue) {
    // One set for both loops, so an id used once in each catalogue is caught just like one used
    // twice in the same catalogue.
    std::set<std::string_view> ids;
    for (const CleanupRule& rule : build_smart_clean_rules(std::string(kHome))) {
        // insert() reports false in second when the value was already present, and the message
        // then names the id that is repeated.
        EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    }
    for (const ProjectRuleSpec& row : project_rule_table()) {
        EXPECT_TRUE(ids.insert(row.rule.id).second) << row.rule.id;
    }
    // 38 Smart Clean rules plus 6 project rules. The developer rules are not inserted, because
    // they are rows 7 to 30 of the first list and would all count as duplicates. Adding a rule
    // means raising this number.
    EXPECT_EQ(ids.size(), 44u);
}

TEST(SmartCleanCatalogue, OnlyTheTemporaryFolderIsLimitedToTheUsersOwnEntries) {
    for (const CleanupRule& rule : build_smart_clean_rules(std::string(kHome))) {
        for (const RuleRoot& root : rule.roots) {
            // get_if gives a null pointer for any other root type instead of throwing, so every
            // root of every rule can go through the same check.
            const auto* older = std::get_if<ChildrenOlderThanRoot>(&root);
            // Checks both directions in one comparison: a system.temp root must carry the flag,
            // and a root of any other rule must not. That includes downloads.old, which uses the
            // same root type but has to leave the flag off. The null test comes first, so older is
            // read only when it points at something.
            EXPECT_EQ(older != nullptr && older->own_plain_entries_only, rule.id == "system.temp") << rule.id;
        }
    }
}

TEST(SmartCleanCatalogue, PathsAreJoinedToANormalisedHome) {
    // The home comes with a "." step and a trailing slash. Joined as it stands, it would give
    // /home/me/./Library, which names the same folder but does not compare equal as text.
    const std::vector<CleanupRule> rules = build_smart_clean_rules("/home/me/./");
    // The first and last rules are browser.chrome and system.trash. Their macOS root stands first
    // in the list, and std::get throws if it is not a WholeRoot, which fails the test.
    EXPECT_EQ(std::get<WholeRoot>(rules.front().roots.front()).path, "/home/me/Library/Caches/Google/Chrome");
    EXPECT_EQ(std::get<WholeRoot>(rules.back().roots.front()).path, "/home/me/.Trash");
}

// The Linux column: {cache}, {data}, {state} stand for the XDG folders, {home}
// and {crash} for the home and the crash report folder. Rules not listed have
// no Linux column.
struct ExpectedLinuxRoots {
    std::string_view id;
    // A format string for fmt, filled in by expected_linux_roots. Single braces are therefore
    // placeholders, and a literal brace in a path would have to be doubled.
    std::string_view roots;
};

// Searched by id, so the order of rows is free, unlike in the Smart Clean table. A rule left out,
// such as dev.npm, is expected to have no Linux roots at all; giving it one fails the test until a
// row is added here.
const std::vector<ExpectedLinuxRoots> kLinuxColumn = {
    {"browser.chrome", "`Whole` {cache}/google-chrome; `Whole` {cache}/chromium"},
    {"browser.firefox", R"(`EntriesInChildFolders` {cache}/mozilla/firefox, names "cache2", extensions )"},
    {"browser.edge", "`Whole` {cache}/microsoft-edge"},
    {"browser.brave", "`Whole` {cache}/BraveSoftware"},
    {"dev.pnpm", "`Whole` {data}/pnpm/store"},
    {"dev.yarn", "`Whole` {cache}/yarn"},
    {"dev.pip", "`Whole` {cache}/pip"},
    {"dev.android_studio", R"(`ChildFoldersWithPrefix` {cache}/Google, prefix "AndroidStudio")"},
    {"dev.jetbrains", "`Children` {cache}/JetBrains"},
    {"dev.homebrew", "`Children` {cache}/Homebrew"},
    {"dev.playwright", "`Whole` {cache}/ms-playwright"},
    {"dev.uv", "`Whole` {cache}/uv"},
    {"ai.huggingface.hub", R"(`ChildFoldersWithPrefix` {cache}/huggingface/hub, prefix "models--")"},
    {"ai.whisper", R"(`ChildrenWithExtensions` {cache}/whisper, extensions "pt", 1 day)"},
    {"ai.torch.hub", "`Whole` {cache}/torch/hub"},
    {"dev.docker.disk", "`Whole` {home}/.docker/desktop/vms/0/data/Docker.raw"},
    {"system.user_caches", "`Children` {cache}"},
    {"system.user_logs", R"(`EntriesInChildFolders` {state}, names "log", "logs", extensions "log"; )"
                         R"(`OwnFilesWithPrefix` {home}, prefix ".xsession-errors")"},
    {"system.crash_reports", R"(`OwnFilesWithPrefix` {crash}, prefix "")"},
    {"downloads.installers",
     R"(`ChildrenWithExtensions` {home}/Downloads, extensions "dmg", "pkg", "mpkg", "xip", "deb", "rpm", "appimage", )"
     R"("flatpak", "flatpakref", "snap", "run", 7 days; `ChildrenWithExtensions` {home}/Desktop, extensions "dmg", )"
     R"("pkg", "mpkg", "xip", "deb", "rpm", "appimage", "flatpak", "flatpakref", "snap", "run", 7 days)"},
    {"downloads.old", "`ChildrenOlderThan` {home}/Downloads, 180 days"},
    {"system.trash", "`Whole` {data}/Trash"},
};

// Takes the folders as an argument, so that the expected text is built from the same values as the
// table under test. With the cache at /srv/me/cache, the dev.pip row becomes `Whole`
// /srv/me/cache/pip.
std::string expected_linux_roots(std::string_view id, const RuleFolders& folders) {
    for (const ExpectedLinuxRoots& row : kLinuxColumn) {
        if (row.id != id) continue;
        // The format string is picked at run time, so it must be wrapped in fmt::runtime; fmt
        // otherwise wants to check it while compiling. All five names are supplied to every row,
        // and those a row does not mention are ignored.
        return fmt::format(fmt::runtime(row.roots), fmt::arg("cache", folders.xdg.cache),
                           fmt::arg("data", folders.xdg.data), fmt::arg("state", folders.xdg.state),
                           fmt::arg("home", folders.home), fmt::arg("crash", folders.crash_reports));
    }
    // Matches what describe() returns for an empty list of roots.
    return "";
}

TEST(LinuxLocations, FollowTheXdgFoldersWhereverTheyAre) {
    // Gives the "defaults" setting a known start, without XDG variables from the environment of
    // the person running the test.
    const XdgUnset xdg;
    struct Setting {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
    };
    // The first setting changes nothing. The second moves all three folders out of the home, so a
    // location that was built from the home path instead of the XDG folder shows up as a
    // difference.
    for (const Setting& setting :
         {Setting{"defaults", {}},
          Setting{"elsewhere", {{"XDG_CACHE_HOME", "/srv/me/cache"}, {"XDG_DATA_HOME", "/srv/me/data"},
                                {"XDG_STATE_HOME", "/srv/me/state"}}}}) {
        SCOPED_TRACE(setting.name);
        // Has to come before rule_folders_for_home, which is where the variables take effect: the
        // table and the rules are then both built from the resulting folders.
        for (const auto& [name, value] : setting.variables) ::setenv(name, value, 1);
        const RuleFolders folders = rule_folders_for_home("/home/me/");
        // The trailing slash of the argument must be gone, or the {home} rows would contain a
        // double slash.
        EXPECT_EQ(folders.home, "/home/me");
        const std::vector<RuleLocations> table = rule_locations(folders);
        const std::vector<CleanupRule> rules = build_smart_clean_rules(folders);
        // The loop reads both lists by one index, so their lengths must agree first.
        ASSERT_EQ(table.size(), rules.size());
        for (std::size_t i = 0; i < rules.size(); ++i) {
            SCOPED_TRACE(rules[i].id);
            EXPECT_EQ(table[i].rule_id, rules[i].id);  // one row per rule, in catalogue order
            // Written with as_is, because the XDG folders may lie anywhere and the expected rows
            // are filled with full paths.
            EXPECT_EQ(describe(table[i].linux, as_is), expected_linux_roots(rules[i].id, folders));
        }
        // Takes back this setting's variables, so that they do not carry over into whatever is run
        // next.
        for (const auto& [name, value] : setting.variables) ::unsetenv(name);
    }
}

TEST(LinuxLocations, FollowTheMacosRootsWithoutRepeatingOne) {
    const XdgUnset xdg;
    // Builds the catalogue anew on each call, so the second call sees the changed XDG_CACHE_HOME.
    // It describes rule.roots, the list that joins both columns, and not the macOS column alone.
    const auto pip_roots = [] {
        for (const CleanupRule& rule : build_smart_clean_rules(std::string(kHome))) {
            if (rule.id == "dev.pip") return describe(rule.roots);
        }
        // Reached only if the catalogue has no dev.pip; the empty text then fails both
        // comparisons.
        return std::string();
    };
    // ~/.cache/pip is in the macOS column already.
    EXPECT_EQ(pip_roots(), R"(`Whole` "Library/Caches/pip"; `Whole` ".cache/pip")");
    ::setenv("XDG_CACHE_HOME", "/srv/cache", 1);
    // With the cache elsewhere, the Linux root is /srv/cache/pip, which equals neither macOS root,
    // so it is added as a third entry after them. It is printed by relative_to_home as lying
    // outside the home folder, without quotes.
    EXPECT_EQ(pip_roots(),
              R"(`Whole` "Library/Caches/pip"; `Whole` ".cache/pip"; `Whole` outside the home folder: /srv/cache/pip)");
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(UserTempDir, FollowsTmpdirWhenItIsAnAbsolutePath) {
    // Declared before the first change, so that the value saved is the one the test run started
    // with.
    const TmpdirGuard guard;
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* expected;
    };
    // A trailing slash is dropped. The other values fall back to /tmp: unset, empty, relative, and
    // also "/a/../b", which is absolute but contains a parent step and is not resolved to /b.
    for (const Case& c : {Case{nullptr, "/tmp"}, Case{"/var/tmp/me/", "/var/tmp/me"}, Case{"", "/tmp"},
                          Case{"relative/tmp", "/tmp"}, Case{"/a/../b", "/tmp"}}) {
        // A null pointer cannot be used as the trace text, so the unset case gets a word of its
        // own.
        SCOPED_TRACE(c.tmpdir == nullptr ? "unset" : c.tmpdir);
        // Unset and empty are separate cases of the environment, and setenv cannot produce the
        // first of them.
        if (c.tmpdir == nullptr) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", c.tmpdir, 1);
        // Called once per case in the same process, so the folder must be worked out from the
        // current value each time; one remembered from the first call would fail at the second
        // case.
        EXPECT_EQ(user_temp_dir(), c.expected);
    }
}

}  // namespace
}  // namespace velmor::cleanup
