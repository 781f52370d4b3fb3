/*
 * Works out where settings and log files belong under the two layouts, and makes the folders above
 * them. Beside the executable, the path is simply its folder and the name. Installed, an absolute
 * XDG variable comes first, then the home folder from $HOME or the account database; an empty
 * string means that no place is known and passes up through the callers.
 */
#include "sys/FileLocations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "sys/ExecutableFolder.h"

namespace {

constexpr char ProgramFolder[] = "/tagmark";

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home))
        return home;
    // Without $HOME, the account's own home, as the shells find it.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry, so found must be tested too. pw_dir
    // points into buffer and is copied into the returned string before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

// An XDG base directory: the variable when it holds an absolute path (the
// specification has relative ones ignored), otherwise the default under
// the home folder; empty when neither is known.
std::string BaseFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); IsAbsolute(value))
        return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string{} : home + underHome;
}

} // namespace

TFileLayout BuiltFileLayout() {
#if TAGMARK_SYSTEM_PATHS
    return TFileLayout::Installed;
#else
    return TFileLayout::BesideExecutable;
#endif
}

std::string SystemConfigFolder() {
    return TAGMARK_SYSTEM_CONFIG_DIR;
}

std::string UserSettingsFilePath(TFileLayout layout, const std::string& name) {
    if (layout == TFileLayout::BesideExecutable)
        return ExecutableFolder() + "/" + name;
    const std::string folder = BaseFolder("XDG_CONFIG_HOME", "/.config");
    return folder.empty() ? std::string{} : folder + ProgramFolder + "/" + name;
}

std::string SettingsFilePath(TFileLayout layout, const std::string& name) {
    const std::string path = UserSettingsFilePath(layout, name);
    if (layout == TFileLayout::BesideExecutable)
        return path;
    struct stat info {};
    // Any failure of stat, not just a missing file, leads to the system-wide path, which is
    // returned without a check that it exists.
    if (!path.empty() && ::stat(path.c_str(), &info) == 0)
        return path;
    return SystemConfigFolder() + "/" + name;
}

std::string LogFileLocation(TFileLayout layout, const std::string& name) {
    if (layout == TFileLayout::BesideExecutable)
        return ExecutableFolder() + "/" + name;
    const std::string folder = BaseFolder("XDG_STATE_HOME", "/.local/state");
    return folder.empty() ? std::string{} : folder + ProgramFolder + "/" + name;
}

void MakeFoldersOf(const std::string& path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return;
    // Goes from the top down, since mkdir makes one level at a time. For "/a/b/c.log" last is 4,
    // and the slashes at 2 and 4 make "/a" and "/a/b". After that find returns npos, which is
    // greater than last and ends the loop.
    for (std::size_t slash = path.find('/', 1); slash <= last; slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}
