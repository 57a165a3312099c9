// src/security/linux_homes.hpp: where each macOS facility that the security
// checks ask lives on Linux. One table, read by people (and the tests that
// keep the code and the table in step); the code beside it does the asking.
#pragma once

#include <array>
#include <string_view>

namespace velmor::security {

struct LinuxHome {
    std::string_view facility;
    std::string_view macos_home;
    std::string_view linux_home;
};

inline constexpr std::array kLinuxHomes{
    LinuxHome{"is the program sealed (verify)", "/usr/bin/codesign --verify --strict -- PATH",
              "/usr/bin/dpkg-query --search -- PATH (resolved, glob-escaped; /usr-merge alias), then the file's MD5 "
              "against its line of the package's md5sums (dpkg-query --control-path -- PKG md5sums), for a conffile "
              "against the sum of dpkg-query --show --showformat='${Conffiles}' -- PKG"},
    LinuxHome{"who signed it (Authority=)", "/usr/bin/codesign --display --verbose=2 -- PATH",
              "/usr/bin/apt-cache policy -- PKG, its source looked up in /usr/bin/apt-get indextargets "
              "(Trusted: yes, Origin:)"},
    LinuxHome{"Apple's own authorities", "\"Software Signing\", \"Apple Mac OS Application Signing\"",
              "Vendor: of /etc/dpkg/origins/default (deb-origin(5))"},
    LinuxHome{"programs of an app store", "Mac App Store receipts",
              "/usr/bin/flatpak info --show-origin (app/<id>/ of an installation), /usr/bin/snap list (/snap/<name>/)"},
    LinuxHome{"an application", "an .app bundle", "a desktop entry (Type=Application), its Exec program"},
    LinuxHome{"an application modified after signing", "codesign: \"modified\", \"sealed resource\"",
              "/usr/bin/dpkg --verify -- PKG: a '5' in the third column of a line that is not a conffile"},
    LinuxHome{"the download folders", "~/Downloads, ~/Desktop",
              "XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs"},
    LinuxHome{"downloaded from the internet", "xattr com.apple.quarantine", "xattr user.xdg.origin.url"},
    LinuxHome{"a program file", "Mach-O and universal headers", "the same, and ELF (7F 45 4C 46)"},
};

}  // namespace velmor::security
