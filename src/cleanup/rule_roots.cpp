#include "cleanup/rule_roots.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/user_dirs.hpp"
#include "support/paths.hpp"

namespace velmor::cleanup {
namespace {

RuleRoot whole(const std::string& base, std::string_view relative) {
    return WholeRoot{support::join_path(base, relative)};
}

RuleRoot children(const std::string& base, std::string_view relative) {
    return ChildrenRoot{relative.empty() ? base : support::join_path(base, relative)};
}

RuleRoot children_with_extensions(const std::string& base, std::string_view relative,
                                  std::vector<std::string_view> extensions, std::uint32_t age_days) {
    return ChildrenWithExtensionsRoot{support::join_path(base, relative), std::move(extensions), age_days};
}

RuleRoot children_older_than(const std::string& base, std::string_view relative, std::uint32_t age_days) {
    return ChildrenOlderThanRoot{support::join_path(base, relative), age_days};
}

RuleRoot child_folders_with_prefix(const std::string& base, std::string_view relative, std::string_view prefix) {
    return ChildFoldersWithPrefixRoot{support::join_path(base, relative), prefix};
}

RuleRoot own_files_with_prefix(const std::string& folder, std::string_view prefix) {
    return OwnFilesWithPrefixRoot{folder, prefix};
}

RuleRoot entries_in_child_folders(const std::string& base, std::string_view relative,
                                  std::vector<std::string_view> names, std::vector<std::string_view> extensions = {}) {
    return EntriesInChildFoldersRoot{relative.empty() ? base : support::join_path(base, relative), std::move(names),
                                     std::move(extensions)};
}

// Temporary files older than 3 days. On Linux the temporary folder is usually
// the /tmp that every user and service shares: only the user's own files and
// folders there are offered.
RuleRoot temporary_files_root(const std::string& temp) {
    return ChildrenOlderThanRoot{temp, 3, /*own_plain_entries_only=*/true};
}

const std::vector<std::string_view> kInstallerExtensions = {"dmg", "pkg", "mpkg", "xip"};
// The same four, then what Linux installs from (the installer kind of the
// file kinds): a .dmg downloaded on Linux is as stale as one on a Mac.
const std::vector<std::string_view> kLinuxInstallerExtensions = {
    "dmg", "pkg", "mpkg", "xip", "deb", "rpm", "appimage", "flatpak", "flatpakref", "snap", "run"};

std::vector<RuleRoot> concat(std::vector<RuleRoot> first, std::vector<RuleRoot> second) {
    first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    return first;
}

// A root in the user's own folder, or none when user-dirs.dirs switched the folder off.
std::vector<RuleRoot> in_user_folder(const std::optional<std::string>& folder, RuleRoot (*make)(const std::string&)) {
    if (!folder) return {};
    return {make(*folder)};
}

RuleRoot old_installers(const std::string& folder) {
    return ChildrenWithExtensionsRoot{folder, kLinuxInstallerExtensions, 7};
}

RuleRoot old_downloads(const std::string& folder) { return ChildrenOlderThanRoot{folder, 180}; }

}  // namespace

// Linux locations are those each tool documents for Linux. The tools that keep
// the same folder under the home on both systems (npm's ~/.npm, Cargo's
// ~/.cargo, Gradle's ~/.gradle, Maven's ~/.m2, LM Studio, Ollama, the
// Downloads and Desktop folders) need no Linux column; the tools that follow
// $XDG_CACHE_HOME (pip, uv, Hugging Face, Whisper, torch) get it again under
// the XDG cache folder, which differs from ~/.cache only when the variable is
// set. Rules of macOS-only software (Safari, Arc, Xcode, the simulators,
// CocoaPods, device firmware) have no Linux home and find nothing there.
std::vector<RuleLocations> rule_locations(const RuleFolders& f) {
    const std::string& home = f.home;
    const std::string& cache = f.xdg.cache;
    return {
        // rule id                      macOS                                                    Linux
        {"browser.chrome",             {whole(home, "Library/Caches/Google/Chrome")},
                                       {whole(cache, "google-chrome"), whole(cache, "chromium")}},
        {"browser.safari",             {whole(home, "Library/Caches/com.apple.Safari")},       {}},
        // The profiles stay in ~/.mozilla; only each profile's disk cache is offered.
        {"browser.firefox",            {whole(home, "Library/Caches/Firefox")},
                                       {entries_in_child_folders(cache, "mozilla/firefox", {"cache2"})}},
        {"browser.edge",               {whole(home, "Library/Caches/Microsoft Edge")},         {whole(cache, "microsoft-edge")}},
        {"browser.brave",              {whole(home, "Library/Caches/BraveSoftware")},          {whole(cache, "BraveSoftware")}},
        {"browser.arc",                {whole(home, "Library/Caches/Arc"),
                                        whole(home, "Library/Caches/company.thebrowser.Browser")}, {}},
        {"dev.xcode.derived_data",     {children(home, "Library/Developer/Xcode/DerivedData")}, {}},
        {"dev.xcode.archives",         {children(home, "Library/Developer/Xcode/Archives")},   {}},
        {"dev.xcode.device_support",   {children(home, "Library/Developer/Xcode/iOS DeviceSupport"),
                                        children(home, "Library/Developer/Xcode/watchOS DeviceSupport"),
                                        children(home, "Library/Developer/Xcode/tvOS DeviceSupport")}, {}},
        {"dev.simulator.caches",       {whole(home, "Library/Developer/CoreSimulator/Caches")}, {}},
        {"dev.npm",                    {whole(home, ".npm/_cacache")},                         {}},
        {"dev.pnpm",                   {whole(home, "Library/pnpm/store"), whole(home, ".pnpm-store")},
                                       {whole(f.xdg.data, "pnpm/store")}},
        {"dev.yarn",                   {whole(home, "Library/Caches/Yarn")},                   {whole(cache, "yarn")}},
        {"dev.pip",                    {whole(home, "Library/Caches/pip"), whole(home, ".cache/pip")},
                                       {whole(cache, "pip")}},
        {"dev.cargo.registry",         {whole(home, ".cargo/registry/cache"), whole(home, ".cargo/registry/src")}, {}},
        {"dev.cargo.git",              {whole(home, ".cargo/git/checkouts")},                  {}},
        {"dev.gradle",                 {whole(home, ".gradle/caches")},                        {}},
        {"dev.maven",                  {whole(home, ".m2/repository")},                        {}},
        {"dev.android_studio",         {child_folders_with_prefix(home, "Library/Caches/Google", "AndroidStudio")},
                                       {child_folders_with_prefix(cache, "Google", "AndroidStudio")}},
        {"dev.jetbrains",              {children(home, "Library/Caches/JetBrains")},           {children(cache, "JetBrains")}},
        {"dev.homebrew",               {children(home, "Library/Caches/Homebrew")},            {children(cache, "Homebrew")}},
        {"dev.cocoapods",              {whole(home, "Library/Caches/CocoaPods")},              {}},
        {"dev.playwright",             {whole(home, "Library/Caches/ms-playwright")},          {whole(cache, "ms-playwright")}},
        {"dev.uv",                     {whole(home, ".cache/uv")},                             {whole(cache, "uv")}},
        {"ai.huggingface.hub",         {child_folders_with_prefix(home, ".cache/huggingface/hub", "models--")},
                                       {child_folders_with_prefix(cache, "huggingface/hub", "models--")}},
        {"ai.whisper",                 {children_with_extensions(home, ".cache/whisper", {"pt"}, 1)},
                                       {children_with_extensions(cache, "whisper", {"pt"}, 1)}},
        {"ai.lmstudio.models",         {children(home, ".lmstudio/models")},                   {}},
        {"ai.torch.hub",               {whole(home, ".cache/torch/hub")},                      {whole(cache, "torch/hub")}},
        {"ai.ollama.models",           {whole(home, ".ollama/models")},                        {}},
        {"dev.docker.disk",            {whole(home, "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw")},
                                       {whole(home, ".docker/desktop/vms/0/data/Docker.raw")}},
        // What no earlier rule claimed; the rule's ignored names cover the program's own folders.
        {"system.user_caches",         {children(home, "Library/Caches")},                     {children(cache, "")}},
        // The logs programs keep in their folder of the XDG state folder, and the X session's log.
        {"system.user_logs",           {children(home, "Library/Logs")},
                                       {entries_in_child_folders(f.xdg.state, "", {"log", "logs"}, {"log"}),
                                        own_files_with_prefix(home, ".xsession-errors")}},
        // Crash reports of every user land in one folder; only the user's own are offered.
        {"system.crash_reports",       {children(home, "Library/Logs/DiagnosticReports")},
                                       {own_files_with_prefix(f.crash_reports, "")}},
        {"system.temp",                {temporary_files_root(f.temp)},                         {}},
        // The user's download and desktop folders of user-dirs.dirs, which a
        // localized home names in its own language.
        {"downloads.installers",       {children_with_extensions(home, "Downloads", kInstallerExtensions, 7),
                                        children_with_extensions(home, "Desktop", kInstallerExtensions, 7)},
                                       concat(in_user_folder(f.download, old_installers),
                                              in_user_folder(f.desktop, old_installers))},
        {"downloads.old",              {children_older_than(home, "Downloads", 180)},
                                       in_user_folder(f.download, old_downloads)},
        {"system.ios_updates",         {children(home, "Library/iTunes/iPhone Software Updates"),
                                        children(home, "Library/iTunes/iPad Software Updates")}, {}},
        // The freedesktop.org home Trash: shown, never emptied by the program.
        {"system.trash",               {whole(home, ".Trash")},                                {whole(f.xdg.data, "Trash")}},
    };
}

const std::string& root_path(const RuleRoot& root) {
    return std::visit(
        [](const auto& r) -> const std::string& {
            if constexpr (requires { r.path; }) {
                return r.path;
            } else {
                return r.folder;
            }
        },
        root);
}

void attach_roots(std::vector<CleanupRule>& rules, const RuleFolders& folders) {
    std::vector<RuleLocations> table = rule_locations(folders);
    for (CleanupRule& rule : rules) {
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const RuleLocations& locations) { return locations.rule_id == rule.id; });
        if (row == table.end()) continue;
        rule.roots = std::move(row->macos);
        for (RuleRoot& root : row->linux) {
            if (std::find(rule.roots.begin(), rule.roots.end(), root) == rule.roots.end()) {
                rule.roots.push_back(std::move(root));
            }
        }
    }
}

RuleFolders rule_folders_for_home(const std::string& home) {
    // A home given with a trailing "/" or "." components still gives clean
    // paths, so that the scan's claims compare paths component by component.
    const auto normalize = [](const std::string& path) { return support::normalize_absolute_path(path).value_or(path); };
    std::string normalized = normalize(home);
    support::XdgBaseDirs xdg = support::xdg_base_dirs(normalized);
    for (std::string* folder : {&xdg.cache, &xdg.config, &xdg.data, &xdg.state}) *folder = normalize(*folder);
    const platform::UserDirs dirs = platform::UserDirs::read(normalized);
    return RuleFolders{std::move(normalized),
                       std::move(xdg),
                       user_temp_dir(),
                       "/var/crash",
                       dirs.path(platform::UserFolder::Download),
                       dirs.path(platform::UserFolder::Desktop)};
}

}  // namespace velmor::cleanup
