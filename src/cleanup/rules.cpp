/*
 * Builds the lists of cleanup rules that a scan works from, as plain values with no disk access of
 * their own. Private functions hold the wording, category, confidence and risk of each rule; the
 * public builders take fresh copies, join them where needed and let attach_roots fill in the
 * locations before handing the list over. The rule id is the link between the two halves, so an id
 * changed here has to change in the roots table as well. Rules for build output inside projects
 * take another path: project_rule_table pairs them with folder names and marker files, and neither
 * builder includes them.
 */
#include "cleanup/rules.hpp"

#include <cstdlib>
#include <iterator>

#include "cleanup/rule_roots.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::SafetyLevel;

// Six rules that share the category "browser" and the level Safe, with a confidence of 0.98 or
// 0.99. They are used by the Smart Clean list only; build_developer_rules does not call this
// function. Every call builds a new vector, so the caller may move rules out of it or change them
// without affecting a later call.
std::vector<CleanupRule> browser_rules() {
    // Designated initialisers must follow the order in which CleanupRule declares its fields, so a
    // new field goes in at its declared place: ignored_names before confidence, and report_only
    // between confidence and minimum_risk. A field left out takes its default, which is how these
    // entries come to have no roots yet. The braced list also copies its elements into the vector,
    // since the elements of an initializer list are const; CleanupRule therefore has to stay
    // copyable.
    return {
        CleanupRule{
            .id = "browser.chrome",
            .title = "Chrome Cache",
            .category = "browser",
            .description = "Temporary browser cache that Chrome recreates automatically.",
            .impact = "Pages load from the network again for a while, so the first visit to each site is slower. You stay signed in, and history, bookmarks and passwords are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.99f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "browser.safari",
            .title = "Safari Cache",
            .category = "browser",
            .description = "Temporary browser cache that Safari recreates automatically. History and bookmarks are not affected.",
            .impact = "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.98f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "browser.firefox",
            .title = "Firefox Cache",
            .category = "browser",
            .description = "Temporary browser cache that Firefox recreates automatically. Profiles are stored elsewhere and not affected.",
            .impact = "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.99f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "browser.edge",
            .title = "Microsoft Edge Cache",
            .category = "browser",
            .description = "Temporary browser cache that Edge recreates automatically.",
            .impact = "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.99f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "browser.brave",
            .title = "Brave Cache",
            .category = "browser",
            .description = "Temporary browser cache that Brave recreates automatically.",
            .impact = "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.99f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "browser.arc",
            .title = "Arc Cache",
            .category = "browser",
            .description = "Temporary browser cache that Arc recreates automatically.",
            .impact = "The first visit to each site is slower. Signed-in sessions, history and bookmarks are untouched.",
            .recovery = "Automatically, as you browse.",
            .confidence = 0.98f,
            .minimum_risk = SafetyLevel::Safe,
        },
    };
}

// Eight rules for the general places: caches, logs, temporary files, downloads, firmware and the
// Trash. The first three are Safe because their content is rebuilt or is only diagnostic; the
// other five are Review, as they can hold files in use or files the user chose to keep. The ages
// in the texts (3 days, a week, 180 days) are only words shown to the user: no field set here
// carries an age, so editing the text does not change which files are found.
std::vector<CleanupRule> system_rules() {
    // Two entries set more than the usual fields. ignored_names keeps system folders and the
    // program's own folders out of the cache and log rules, so that a scan does not offer the data
    // of the running program; the log rule also leaves out DiagnosticReports, since crash reports
    // have a rule of their own. system.trash sets report_only because its space is freed by
    // emptying the Trash in Files, which cannot be undone. Its confidence of 1.0 therefore says
    // nothing about whether it may be removed.
    return {
        CleanupRule{
            .id = "system.user_caches",
            .title = "Application Caches",
            .category = "system_junk",
            .description = "Cache data that apps rebuild when needed. Quit the app first for the best result.",
            .impact = "Apps rebuild their caches on next launch, so a few may start slower once. Some apps keep settings here too, which is why anything Velmor cannot identify is left out.",
            .recovery = "Automatically, on next launch.",
            // "ai.velmor.one" is the program's own cache folder in the XDG cache folder.
            .ignored_names = {"com.apple.akd", "com.apple.nsurlsessiond", "CloudKit", "com.apple.bird",
                               "com.apple.containermanagerd", "FamilyCircle", "com.apple.ap.adprivacyd",
                               "ai.velmor.one"},
            .confidence = 0.9f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "system.user_logs",
            .title = "User Logs",
            .category = "logs",
            .description = "Diagnostic log files written by apps. They are not needed for apps to work.",
            .impact = "Nothing stops working. You lose diagnostic history, which matters only if you are mid-way through debugging something and need the older entries.",
            .recovery = "New logs are written as apps run.",
            // "ai.velmor.one" is the program's own log folder in the XDG state folder.
            .ignored_names = {"DiagnosticReports", "Velmor One", "ai.velmor.one"},
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "system.crash_reports",
            .title = "Crash Reports",
            .category = "logs",
            .description = "Reports from past app crashes. Only useful if you plan to send them to a developer.",
            .impact = "Nothing stops working. You lose the crash history, which is worth keeping if you are about to report a bug to a developer.",
            .recovery = "Written again on the next crash.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "system.temp",
            .title = "Temporary Files",
            .category = "system_junk",
            .description = "Temporary files older than 3 days. Running apps may still use some of them, so review first.",
            .impact = "Nothing stops working. Anything still in use is skipped.",
            .recovery = "Automatically.",
            .confidence = 0.8f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "downloads.installers",
            .title = "Old Installers",
            .category = "installers",
            .description = "Disk images and installer packages older than a week. Usually not needed after installing.",
            .impact = "You lose the installer, not the installed app. Anything already installed keeps working; you would re-download only to install it somewhere else.",
            .recovery = "Download again from the vendor.",
            .confidence = 0.85f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "downloads.old",
            .title = "Old Downloads",
            .category = "downloads",
            .description = "Downloads you haven't opened or modified in 180 days. Old does not mean unneeded — review before removing.",
            .impact = "These are your own files, so check the list. Nothing regenerates them.",
            .recovery = "Not recoverable except from the Trash or a backup.",
            .confidence = 0.6f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "system.ios_updates",
            .title = "iOS Software Updates",
            .category = "installers",
            .description = "Downloaded device firmware. It is downloaded again if needed.",
            .impact = "The next iOS update for a connected device downloads again, which can be several gigabytes.",
            .recovery = "Downloaded again when you next update a device.",
            .confidence = 0.9f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "system.trash",
            .title = "Trash",
            .category = "trash",
            .description = "Items already in the Trash. Empty the Trash in Files to reclaim this space — emptying cannot be undone.",
            .impact = "Permanently frees what you already chose to delete. Nothing here can be restored afterwards.",
            .recovery = "Not recoverable.",
            .confidence = 1.0f,
            .report_only = true,
            .minimum_risk = SafetyLevel::Review,
        },
    };
}

// Build output inside the user's projects: found by the developer scan's own
// walk, so these rules have no roots.
CleanupRule project_rule(std::string_view id, std::string_view title, float confidence, std::string_view description,
                         std::string_view impact, std::string_view recovery) {
    // Fixes what all project rules share: category "developer" and level Review, because the
    // folders lie within the user's own projects. The texts are handed on as views without being
    // copied, so pass string literals, which live as long as the program; a temporary string would
    // leave the rule pointing at freed memory. Description, impact and recovery have the same type
    // and stand side by side, so swapping two of them still compiles and only shows up as wrong
    // text on the screen.
    return CleanupRule{
        .id = id,
        .title = title,
        .category = "developer",
        .description = description,
        .impact = impact,
        .recovery = recovery,
        .confidence = confidence,
        .minimum_risk = SafetyLevel::Review,
    };
}

// Twenty-four rules used by both builders: eleven are Safe, eleven Review and two Protected. The
// split follows what a removal costs, not how sure the match is. dev.gradle is Safe at 0.9, as its
// content is fetched or built again, while dev.playwright is Review at 0.97, as its tests fail
// until the browsers are back. The five "ai." rules belong to this list too, under the category
// "ai_models", so the developer scan reports them and Smart Clean does as well.
std::vector<CleanupRule> developer_rules() {
    // When adding an entry, choose Review if something may not come back or if other data leans on
    // it: archives cannot be rebuilt identically, a Maven repository may hold artifacts that were
    // only installed locally, and existing node_modules link into the pnpm store. The last two
    // entries go further, with report_only and Protected together, because their folders mix
    // replaceable data with data that exists nowhere else. Keep both settings on them, since their
    // texts promise the user that nothing will be deleted.
    return {
        CleanupRule{
            .id = "dev.xcode.derived_data",
            .title = "Xcode DerivedData",
            .category = "developer",
            .description = "Intermediate build products and indexes. Xcode rebuilds them on the next build.",
            .impact = "Your next Xcode build is a full rebuild, which is slow on a large project. Indexing runs again too, so code completion is briefly unavailable. Source code and settings are untouched.",
            .recovery = "Xcode rebuilds it on the next build.",
            .confidence = 0.98f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.xcode.archives",
            .title = "Xcode Archives",
            .category = "developer",
            .description = "Archived app builds. Needed to re-submit builds or symbolicate crash logs for shipped versions.",
            .impact = "You lose the ability to symbolicate crash reports from versions you already shipped. Keep any archive matching a release that is still in users' hands.",
            .recovery = "Not recoverable — archives cannot be rebuilt identically.",
            .confidence = 0.6f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.xcode.device_support",
            .title = "Device Support Files",
            .category = "developer",
            .description = "Debug symbols for device OS versions. Xcode copies them again when you connect a device.",
            .impact = "Debugging on a device running that iOS version needs the support files again; Xcode re-extracts them the next time you plug the device in, which takes a few minutes.",
            .recovery = "Reconnect the device with Xcode open.",
            .confidence = 0.85f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.simulator.caches",
            .title = "Simulator Caches",
            .category = "developer",
            .description = "Simulator dyld and runtime caches, regenerated automatically.",
            .impact = "Simulators start slower once. Installed simulator apps and their data are untouched.",
            .recovery = "Automatically, on next simulator launch.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.npm",
            .title = "npm Cache",
            .category = "developer",
            .description = "Downloaded package tarballs. npm downloads them again when needed.",
            .impact = "`npm install` re-downloads packages instead of reading them locally, so installs are slower until the cache refills. Nothing in node_modules is touched.",
            .recovery = "`npm install`, or `npm cache verify` to check it first.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.pnpm",
            .title = "pnpm Store",
            .category = "developer",
            .description = "Content-addressed package store. Projects hard-link into it, so space may only be reclaimed once node_modules are removed too.",
            .impact = "pnpm's store backs existing node_modules through links, so removing it can break installed projects until you reinstall. Prefer `pnpm store prune`, which removes only what nothing references.",
            .recovery = "`pnpm install` in each project, or `pnpm store prune` instead of deleting.",
            .confidence = 0.75f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.yarn",
            .title = "Yarn Cache",
            .category = "developer",
            .description = "Downloaded package archives. Yarn fetches them again when needed.",
            .impact = "`yarn install` re-downloads packages. Nothing in node_modules is touched.",
            .recovery = "`yarn install`, or `yarn cache clean` to do it the supported way.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.pip",
            .title = "pip Cache",
            .category = "developer",
            .description = "Downloaded Python wheels. pip downloads them again when needed.",
            .impact = "`pip install` re-downloads wheels instead of reusing them. Installed packages and virtual environments are untouched.",
            .recovery = "`pip install`, or `pip cache purge` instead.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.cargo.registry",
            .title = "Cargo Registry Cache",
            .category = "developer",
            .description = "Downloaded and extracted crate sources. Cargo fetches them again when building.",
            .impact = "`cargo build` re-downloads crate sources on the next build of each project. Compiled artifacts in target/ are untouched.",
            .recovery = "`cargo build` or `cargo fetch`.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.cargo.git",
            .title = "Cargo Git Checkouts",
            .category = "developer",
            .description = "Git dependency checkouts. Cargo clones them again when building.",
            .impact = "Projects depending on git crates re-clone them on the next build, which is slower than a registry fetch.",
            .recovery = "`cargo build` or `cargo fetch`.",
            .confidence = 0.85f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.gradle",
            .title = "Gradle Caches",
            .category = "developer",
            .description = "Downloaded dependencies and build caches. Gradle rebuilds them (the next build will be slower).",
            .impact = "The next Gradle build re-downloads every dependency — often several gigabytes on an Android project, and it will fail offline. Build speed also drops until the build cache refills.",
            .recovery = "Any `./gradlew` build, with a network connection.",
            .confidence = 0.9f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.maven",
            .title = "Maven Repository",
            .category = "developer",
            .description = "Local Maven artifact cache. May contain locally installed artifacts that cannot be re-downloaded.",
            .impact = "The next Maven build re-downloads every dependency and will fail offline.",
            .recovery = "`mvn install`, with a network connection.",
            .confidence = 0.75f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.android_studio",
            .title = "Android Studio Caches",
            .category = "developer",
            .description = "IDE indexes and caches. Android Studio rebuilds them on launch.",
            .impact = "Android Studio re-indexes on next launch, so it is sluggish for a few minutes. Projects and SDKs are untouched.",
            .recovery = "Automatically, on next launch.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.jetbrains",
            .title = "JetBrains Caches",
            .category = "developer",
            .description = "IDE indexes and caches. JetBrains IDEs rebuild them on launch.",
            .impact = "The IDE re-indexes your projects on next launch and is sluggish while it does. Settings, plugins and projects are untouched.",
            .recovery = "Automatically, on next launch.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.homebrew",
            .title = "Homebrew Cache",
            .category = "developer",
            .description = "Downloaded bottles and source archives. Homebrew downloads them again when needed.",
            .impact = "Downloaded bottles are removed. Installed formulae keep working; only reinstalling or rolling back a version needs another download.",
            .recovery = "`brew install` re-downloads, or use `brew cleanup` to do this the supported way.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.cocoapods",
            .title = "CocoaPods Cache",
            .category = "developer",
            .description = "Downloaded pod sources. CocoaPods fetches them again on the next install.",
            .impact = "`pod install` re-downloads pod sources. Pods already integrated into your project are untouched.",
            .recovery = "`pod install`.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Safe,
        },
        CleanupRule{
            .id = "dev.playwright",
            .title = "Playwright Browsers",
            .category = "developer",
            .description = "Browser builds downloaded by Playwright — Chromium, Firefox, WebKit and ffmpeg. These are programs, not a cache.",
            .impact = "Every Playwright test on this computer fails until the browsers are downloaded again, which is one to two gigabytes.",
            .recovery = "`npx playwright install`.",
            .confidence = 0.97f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "dev.uv",
            .title = "uv Cache",
            .category = "developer",
            .description = "Downloaded and built Python packages. uv re-fetches what it needs, and `uv cache prune` clears only unreachable entries. Existing virtual environments keep working.",
            .impact = "uv hardlinks installed files into virtual environments, so the space actually freed can be less than the size shown, and existing environments keep working. New installs re-download instead of reusing the cache.",
            .recovery = "`uv sync` or `uv pip install`. `uv cache prune` removes only unreachable entries.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "ai.huggingface.hub",
            .title = "Hugging Face Models",
            .category = "ai_models",
            .description = "Models downloaded by transformers, diffusers or MLX. Each is re-downloaded on next use, which can take a long time on a slow connection.",
            .impact = "The next load of that model downloads it again — often several gigabytes, and slow. Anything you fine-tuned and saved elsewhere is unaffected; only the download cache is here.",
            .recovery = "Re-downloaded automatically when the model is next loaded.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "ai.whisper",
            .title = "Whisper Models",
            .category = "ai_models",
            .description = "Speech-to-text model weights downloaded by OpenAI Whisper. Re-downloaded on next use; the large models are several gigabytes each.",
            .impact = "The next transcription re-downloads the weights. large-v3 alone is about 3 GB.",
            .recovery = "Re-downloaded automatically on next use.",
            .confidence = 0.95f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "ai.lmstudio.models",
            .title = "LM Studio Models",
            .category = "ai_models",
            .description = "Models downloaded through LM Studio, grouped by publisher. Each can be downloaded again from inside LM Studio.",
            .impact = "The model disappears from LM Studio until you download it again, which is several gigabytes per model.",
            .recovery = "Download again inside LM Studio.",
            .confidence = 0.92f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "ai.torch.hub",
            .title = "PyTorch Hub Cache",
            .category = "ai_models",
            .description = "Checkpoints downloaded by torch.hub. Re-downloaded when a model is loaded again.",
            .impact = "The next `torch.hub.load` re-downloads the checkpoint.",
            .recovery = "Re-downloaded automatically on next use.",
            .confidence = 0.93f,
            .minimum_risk = SafetyLevel::Review,
        },
        CleanupRule{
            .id = "ai.ollama.models",
            .title = "Ollama Models",
            .category = "ai_models",
            .description = "Models pulled or built by Ollama. Remove them with `ollama rm` — models you created locally with `ollama create` cannot be downloaded again, so Velmor will not delete this.",
            .impact = "Velmor will not delete these. Models you pulled can be re-pulled, but a model you built locally with `ollama create` exists nowhere else and cannot be downloaded again.",
            .recovery = "`ollama pull <model>` for pulled models. A locally created model is gone for good.",
            .confidence = 1.0f,
            .report_only = true,
            .minimum_risk = SafetyLevel::Protected,
        },
        CleanupRule{
            .id = "dev.docker.disk",
            .title = "Docker Disk Image",
            .category = "developer",
            .description = "Docker Desktop's virtual disk holding images, containers and volumes. Remove unused images with Docker itself (docker system prune) — deleting this file destroys all containers and volumes.",
            .impact = "Velmor will not delete this. Removing the file destroys every container, image and volume on this computer at once.",
            .recovery = "`docker system prune` removes only what is unused, and is the safe way to reclaim this space.",
            .confidence = 1.0f,
            .report_only = true,
            .minimum_risk = SafetyLevel::Protected,
        },
    };
}

}  // namespace

// The rules are written without their roots: the one table of both systems'
// locations (rule_roots.cpp) adds them by rule id.
std::vector<CleanupRule> build_developer_rules(const RuleFolders& folders) {
    // A fresh list for this call alone. attach_roots writes into it, so sharing one static list
    // between calls would let the folders of one call leak into the next.
    std::vector<CleanupRule> rules = developer_rules();
    // Works on the list in place, which is why the list is a named, non-const variable and not
    // returned straight from developer_rules(). Without this step the rules would carry their
    // texts but no place to look in, and a scan would find nothing for them.
    attach_roots(rules, folders);
    return rules;
}

// For callers that know only a home folder. The folder set is derived from that path and the other
// overload does the rest, so both ways of calling share one list of rules and one step that
// attaches roots.
std::vector<CleanupRule> build_developer_rules(const std::string& home) {
    // The RuleFolders value is a temporary that lives until the end of this statement, long enough
    // for the call it is passed to. Nothing in the returned rules may refer back into it, because
    // it is gone by the time the caller reads them.
    return build_developer_rules(rule_folders_for_home(home));
}

// Joins the three lists in the order browser, developer, system. Before the roots are attached,
// browser rules stand at 0 to 5, developer rules at 6 to 29 and system rules at 30 to 37, so
// system.user_caches is at 30. Whoever walks the list in order thus meets the rules for named
// programs before the broad one for application caches. Position matters in another way: a
// RuleCandidate names its rule by index, so the list must not be reordered once candidates refer
// to it.
std::vector<CleanupRule> build_smart_clean_rules(const RuleFolders& folders) {
    std::vector<CleanupRule> rules = browser_rules();
    std::vector<CleanupRule> developer = developer_rules();
    std::vector<CleanupRule> system = system_rules();
    // reserve takes the total capacity, not the extra room, so the browser rules already in the
    // vector count too: 6 + 24 + 8 = 38. All three lists must exist before this line, as their
    // sizes are added here. It saves the two inserts from growing the vector and moving rules
    // along; the result would be the same without it.
    rules.reserve(rules.size() + developer.size() + system.size());
    // The move iterators let insert take over each rule's contents, such as its vectors, in place
    // of copying them. Afterwards developer still has 24 elements, but their contents are
    // unspecified, so it must not be read again. Its size was needed above and is already used by
    // then.
    rules.insert(rules.end(), std::make_move_iterator(developer.begin()), std::make_move_iterator(developer.end()));
    // The system rules go last so that the general cache rule follows the specific ones. Like
    // developer, the system list is spent after this line.
    rules.insert(rules.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
    // One call over the joined list covers all three groups. It has to come after both inserts: a
    // rule added later would go out without its roots, and nothing in this function would notice.
    attach_roots(rules, folders);
    return rules;
}

// The counterpart for Smart Clean of the developer overload that takes a home folder. Both go
// through rule_folders_for_home, so a change to how folders are derived reaches the two lists
// together.
std::vector<CleanupRule> build_smart_clean_rules(const std::string& home) {
    // Passing a RuleFolders value selects the other overload, so this does not call itself.
    // Changing the argument back to a plain string would recurse without end.
    return build_smart_clean_rules(rule_folders_for_home(home));
}

// Each row ties a folder name to the files that mark a project of that kind and to the rule a
// match is reported under. For example, "target" is listed with Cargo.toml and leads to
// dev.project.cargo_target, at confidence 0.92 and level Review. Names such as "target" and
// "build" are ordinary words that a user may give to any folder, so the name alone would say too
// little. The table is returned as it stands, without a call to attach_roots, because its folders
// can turn up anywhere in the user's projects.
std::vector<ProjectRuleSpec> project_rule_table() {
    // No folder name or rule id occurs twice, so a name leads to one row at most; keep that when
    // adding a kind of project. Marker files may repeat: package.json stands for both node_modules
    // and .next, and the rows for "build" and ".gradle" carry the same four Gradle file names, so
    // a new Gradle marker belongs in both. "__pycache__" has an empty marker list, since Python
    // itself uses that name and the folder may sit beside any module. Code that reads the table
    // must treat an empty list as "no marker needed".
    return {
        ProjectRuleSpec{
            .folder_name = "target",
            .marker_files = {"Cargo.toml"},
            .rule = project_rule("dev.project.cargo_target", "Rust build output", 0.92f,
                                 "Compiled artifacts in target/. `cargo build` recreates them.",
                                 "The next `cargo build` in that project is a full rebuild from scratch — minutes on a large crate. Source code, Cargo.toml and Cargo.lock are untouched.",
                                 "`cargo build`."),
        },
        ProjectRuleSpec{
            .folder_name = "node_modules",
            .marker_files = {"package.json"},
            .rule = project_rule("dev.project.node_modules", "node_modules", 0.88f,
                                 "Installed JavaScript dependencies. `npm install` / `pnpm install` recreates them from the lockfile.",
                                 "That project cannot run or build until you reinstall. The lockfile is untouched, so you get the same versions back.",
                                 "`npm install`, `pnpm install` or `yarn install` in that project."),
        },
        ProjectRuleSpec{
            .folder_name = "build",
            .marker_files = {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"},
            .rule = project_rule("dev.project.gradle_build", "Gradle build output", 0.9f,
                                 "Build output generated by Gradle. The next build recreates it.",
                                 "The next build of that project is a full rebuild. Source and Gradle config are untouched.",
                                 "Any `./gradlew` build."),
        },
        ProjectRuleSpec{
            .folder_name = ".gradle",
            .marker_files = {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"},
            .rule = project_rule("dev.project.gradle_cache", "Project Gradle cache", 0.9f,
                                 "Per-project Gradle cache. Gradle recreates it.",
                                 "The project's incremental build state is lost, so the next build is slower. Nothing needs re-downloading.",
                                 "Any `./gradlew` build."),
        },
        ProjectRuleSpec{
            .folder_name = "__pycache__",
            .marker_files = {},
            .rule = project_rule("dev.project.pycache", "Python bytecode cache", 0.97f,
                                 "Compiled .pyc files. Python regenerates them on import.",
                                 "Nothing. Python regenerates bytecode on the next import, costing milliseconds.",
                                 "Automatically, on next run."),
        },
        ProjectRuleSpec{
            .folder_name = ".next",
            .marker_files = {"package.json"},
            .rule = project_rule("dev.project.next", "Next.js build output", 0.9f,
                                 "Next.js build cache and output. `next build` recreates it.",
                                 "The next `next build` or `next dev` recompiles from scratch, so the first start is slower. Source is untouched.",
                                 "`next dev` or `next build`."),
        },
    };
}

// Reads the environment anew on each call and keeps nothing, so a changed TMPDIR takes effect the
// next time. The result is a string of its own, not the pointer from getenv, which a later change
// to the environment may make invalid. Whether the folder exists is not checked here, so the
// caller has to cope with a path that leads nowhere.
std::string user_temp_dir() {
    // macOS would ask confstr(_CS_DARWIN_USER_TEMP_DIR) next; Linux has no
    // per-user equivalent, so "/tmp" follows TMPDIR directly.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr) {
        // Only a null pointer is ruled out before this, so a variable that is set but empty
        // reaches the normaliser as well. If that gives no result, control falls through to the
        // fallback below just as if TMPDIR were not set; the bad value is neither reported nor
        // returned raw. That keeps unnormalised text from the environment out of the paths a scan
        // starts from.
        if (auto normalized = support::normalize_absolute_path(tmpdir)) return *normalized;
    }
    // Reached in two cases: TMPDIR is not set, or its value could not be normalised. The caller
    // therefore needs no error path for a missing variable.
    return "/tmp";
}

}  // namespace velmor::cleanup
