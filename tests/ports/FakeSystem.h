#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/SystemView.h"

// The system as the port checks see it, made up by a test: who asks, and
// which processes hold what open.

inline constexpr gid_t Dialout = 20;
inline constexpr uid_t User = 1000;
inline constexpr uid_t ModemManagerUser = 990;

// Who asks, for the decisions that depend on it: the access bits of the
// mode decide as the kernel would without access lists.
class TFakeIdentity : public IIdentity {
public:
    TFakeIdentity(uid_t user, std::vector<gid_t> session, std::vector<gid_t> database)
        : m_user(user), m_session(std::move(session)), m_database(std::move(database)) {}
    TIdentity Identity() const override {
        return {m_user, m_user == 0 ? "root" : "pat", m_session.empty() ? 0 : m_session[0],
                m_session};
    }
    std::vector<gid_t> DatabaseGroups(const TIdentity&) const override { return m_database; }
    std::string GroupName(gid_t group) const override {
        return group == 0 ? "root" : group == Dialout ? m_dialoutName : std::to_string(group);
    }
    // The name the group database gives the node's group (20).
    void NameDialout(std::string name) { m_dialoutName = std::move(name); }
    std::string UserName(uid_t user) const override {
        return user == 0                  ? "root"
               : user == m_user           ? "pat"
               : user == ModemManagerUser ? "ModemManager"
                                          : std::to_string(user);
    }
    // ModemManager's own account, as some systems have it.
    std::optional<uid_t> UserNamed(const std::string& name) const override {
        return name == "ModemManager" ? std::optional<uid_t>(ModemManagerUser) : std::nullopt;
    }
    bool MayReadWrite(const std::string&, const TNodeInfo& node) const override {
        return ModeAllowsReadWrite(node, m_user, m_session);
    }

private:
    uid_t m_user;
    std::vector<gid_t> m_session;
    std::vector<gid_t> m_database;
    std::string m_dialoutName = "dialout";
};

class TFakeProcesses : public IProcessTable {
public:
    explicit TFakeProcesses(std::vector<TProcessInfo> processes)
        : m_processes(std::move(processes)) {}
    std::vector<TProcessInfo> Processes(const std::optional<TNodeSet>& wanted) const override {
        m_asked.push_back(wanted);
        return m_processes;
    }
    // The sets of files each scan was asked for, in order.
    std::vector<std::optional<TNodeSet>> Asked() const { return m_asked; }

private:
    std::vector<TProcessInfo> m_processes;
    mutable std::vector<std::optional<TNodeSet>> m_asked;
};
