/*
 * Asks the operating system about users, groups, file modes and running processes, and turns the
 * answers into plain values the checks can hold. Processes walks the pid folders that
 * FolderEntries lists, and each stat result it keeps, like the one StatNode returns, passes
 * through FromStat. Failed lookups become an empty result, a number as text or a skipped entry.
 * The passwd and group entries live in storage the C library reuses, so their fields are copied
 * out before another lookup.
 */
#include "SystemView.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sys/FileDescriptor.h"
#include "sys/RegularFile.h"
#include "sys/Text.h"

namespace {

struct TDirCloser {
    // Also closes the descriptor that dirfd borrows from the stream, so nothing else may close
    // that one.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

TNodeInfo FromStat(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_uid, info.st_gid, info.st_mode};
}

// A process's name: the whole of comm but the line end the kernel adds.
// Read with read(2): a process that ends while its comm is read makes the
// read fail (ESRCH), which a file stream's iterator would throw for.
std::string ProcessName(const std::string& path) {
    // comm holds a few dozen bytes at most.
    constexpr std::size_t MostNameBytes = 4096;
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A comm that cannot be opened or read gives an empty name; the process itself stays in the
    // list.
    std::string name = file.Valid() ? ReadRest(file, MostNameBytes).value_or("") : "";
    // Only one line end goes: a name that itself ends in one is read with two and keeps its own.
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

} // namespace

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    const TDir dir(::opendir(folder.c_str()));
    if (!dir)
        return names;
    // A null entry means the end or a read error alike, so an error midway leaves the names read
    // so far.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

TIdentity TSystemIdentity::Identity() const {
    TIdentity identity;
    identity.User = ::getuid();
    identity.Group = ::getgid();
    if (const passwd* entry = ::getpwuid(identity.User))
        identity.UserName = entry->pw_name;
    // The real group goes in first because getgroups need not report it. It may then appear twice,
    // which a membership search does not mind.
    identity.ProcessGroups.push_back(identity.Group);
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // Fails if the list has outgrown the count just taken; the real group then stands alone.
        const int got = ::getgroups(count, groups.data());
        if (got > 0)
            identity.ProcessGroups.insert(identity.ProcessGroups.end(), groups.begin(),
                                          groups.begin() + got);
    }
    return identity;
}

std::vector<gid_t> TSystemIdentity::DatabaseGroups(const TIdentity& identity) const {
    // The primary group a login gives, which need not be this process's.
    const passwd* entry = ::getpwuid(identity.User);
    if (entry == nullptr)
        return {identity.Group};
    const std::string name = entry->pw_name;
    const gid_t primary = entry->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room the call returns -1 and sets count to the number needed: for 100 groups
    // the first try fails, the list grows from 64 to 100 and the second try fills it.
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
            return {primary};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

std::string TSystemIdentity::GroupName(gid_t id) const {
    const struct group* entry = ::getgrgid(id);
    return entry != nullptr ? std::string(entry->gr_name) : std::to_string(id);
}

std::string TSystemIdentity::UserName(uid_t user) const {
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(user);
}

std::optional<uid_t> TSystemIdentity::UserNamed(const std::string& name) const {
    const passwd* entry = ::getpwnam(name.c_str());
    return entry != nullptr ? std::optional(entry->pw_uid) : std::nullopt;
}

bool TSystemIdentity::MayReadWrite(const std::string& path, const TNodeInfo&) const {
    // access(2) asks for the real user, as the kernel would decide an open.
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

std::vector<TProcessInfo> TProcTable::Processes(const std::optional<TNodeSet>& wanted) const {
    std::vector<TProcessInfo> processes;
    for (const std::string& name : FolderEntries(m_root)) {
        const auto pid = ParseNumber<pid_t>(name);
        if (!pid)
            continue;
        const std::string folder = m_root + "/" + name;
        struct stat info {};
        // A process that ended since the folder was read is passed over.
        if (::stat(folder.c_str(), &info) != 0)
            continue;
        TProcessInfo process;
        process.Pid = *pid;
        process.User = info.st_uid;
        process.Name = ProcessName(folder + "/comm");
        const std::string fds = folder + "/fd";
        // A folder that exists but may not be read keeps the process with FilesSeen false, which
        // tells hidden files from none found.
        const TDir dir(::opendir(fds.c_str()));
        // A process that ended meanwhile is not one whose files are hidden.
        if (!dir && errno == ENOENT)
            continue;
        if (dir) {
            process.FilesSeen = true;
            while (const dirent* entry = ::readdir(dir.get())) {
                if (entry->d_name[0] == '.')
                    continue;
                // A descriptor closed since it was listed fails the stat and is skipped. An empty
                // wanted set keeps no file, unlike no set at all.
                struct stat file {};
                // stat follows the descriptor's link to the file it names.
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &file, 0) == 0 &&
                    (!wanted || wanted->contains({file.st_dev, file.st_ino})))
                    process.Files.push_back(FromStat(file));
            }
        }
        processes.push_back(std::move(process));
    }
    std::sort(processes.begin(), processes.end(),
              [](const TProcessInfo& a, const TProcessInfo& b) { return a.Pid < b.Pid; });
    return processes;
}

std::optional<TNodeInfo> StatNode(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FromStat(info);
}

bool ModeAllowsReadWrite(const TNodeInfo& node, uid_t user, const std::vector<gid_t>& groups) {
    if (user == 0)
        return true;
    constexpr mode_t rw = 06;
    // The first class that fits decides alone. With mode 0060 an owner who is also in the group is
    // refused: 0060 >> 6 leaves no bits, and the group's are not tried.
    if (node.Owner == user)
        return ((node.Mode >> 6) & rw) == rw;
    if (std::find(groups.begin(), groups.end(), node.Group) != groups.end())
        return ((node.Mode >> 3) & rw) == rw;
    return (node.Mode & rw) == rw;
}

std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    // Walks from the owner's read bit (0400) down to the others' execute bit (0001): 0660 sets
    // places 0, 1, 3 and 4, giving "rw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) != 0 ? letters[bit] : '-';
    return text;
}
