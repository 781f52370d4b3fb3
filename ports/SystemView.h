#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the checks learn of the system, behind seams so that the decisions
// can be tried for any user: who asks, the group database, the nodes, the
// process table and the udev rules. Nothing here opens a serial port:
// opening one raises its modem lines and resets many boards.

// A file as stat(2) gives it: its identity (a held-open descriptor in
// /proc/<pid>/fd names the same file), owner, group and mode.
struct TNodeInfo {
    dev_t Device = 0;
    ino_t Inode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    mode_t Mode = 0;
};

// One process: its id, real user and name (/proc/<pid>/comm, as it is: a
// name may hold any byte but zero, a line end too), and the
// files its descriptors name, when this user may read them.
struct TProcessInfo {
    pid_t Pid = 0;
    uid_t User = 0;
    std::string Name;
    bool FilesSeen = false;
    std::vector<TNodeInfo> Files;
};

// The user the checks are for: the real user of this process, as access(2)
// decides for it, and its groups as this process has them.
struct TIdentity {
    uid_t User = 0;
    std::string UserName;
    gid_t Group = 0;
    std::vector<gid_t> ProcessGroups;
};

class IIdentity {
public:
    virtual ~IIdentity() = default;
    virtual TIdentity Identity() const = 0;
    // The user's groups in the group database, the primary one included.
    virtual std::vector<gid_t> DatabaseGroups(const TIdentity& identity) const = 0;
    // The group's name, or its number as text when the database has none.
    virtual std::string GroupName(gid_t group) const = 0;
    // The user's name, or the number as text when the database has none.
    virtual std::string UserName(uid_t user) const = 0;
    // The number of the user of that name, nothing when there is none.
    virtual std::optional<uid_t> UserNamed(const std::string& name) const = 0;
    // Whether the user may open the node for reading and writing, as the
    // kernel decides (owner, group, mode, access lists).
    virtual bool MayReadWrite(const std::string& path, const TNodeInfo& node) const = 0;
};

// Files by device and inode: what a check looks for among the descriptors.
using TNodeSet = std::set<std::pair<dev_t, ino_t>>;

class IProcessTable {
public:
    virtual ~IProcessTable() = default;
    // Every process, in one pass; of its descriptors only those naming a
    // file of the set are kept (every one when no set is given).
    virtual std::vector<TProcessInfo> Processes(const std::optional<TNodeSet>& wanted) const = 0;
};

// This process's real user: access(2), getgroups(2) and the group database.
class TSystemIdentity : public IIdentity {
public:
    TIdentity Identity() const override;
    std::vector<gid_t> DatabaseGroups(const TIdentity& identity) const override;
    std::string GroupName(gid_t group) const override;
    std::string UserName(uid_t user) const override;
    std::optional<uid_t> UserNamed(const std::string& name) const override;
    bool MayReadWrite(const std::string& path, const TNodeInfo& node) const override;
};

// /proc: every process listed there, its descriptors read by readlink's
// kin stat(2) on /proc/<pid>/fd/<n>, which opens nothing.
class TProcTable : public IProcessTable {
public:
    explicit TProcTable(std::string root = "/proc") : m_root(std::move(root)) {}
    std::vector<TProcessInfo> Processes(const std::optional<TNodeSet>& wanted) const override;

private:
    std::string m_root;
};

// The names in a folder but . and ..; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// stat(2) of a node, following links; nothing when it is not there.
std::optional<TNodeInfo> StatNode(const std::string& path);

// Whether the owner/group/other bits of the mode let the user read and
// write, as the kernel decides without access lists (root may always).
bool ModeAllowsReadWrite(const TNodeInfo& node, uid_t user, const std::vector<gid_t>& groups);

// The mode as ls shows it, "crw-rw----".
std::string ModeText(mode_t mode);
