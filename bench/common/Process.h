#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Two processors of those this process may use: one for the program under
// measurement and one for the benchmark itself, so that the scheduler
// moving a short-lived program from one processor to another (and the
// processor's clock with it) does not fall into the figures. -1 for both
// when there are fewer than two.
struct TProcessors {
    int Program = -1;
    int Bench = -1;
};

// The last count processors this process may use, the last first; -1 for
// each when there are fewer.
template <std::size_t count> std::array<int, count> LastProcessors() {
    std::array<int, count> picked;
    picked.fill(-1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
        CPU_COUNT(&allowed) < static_cast<int>(count))
        return picked;
    std::size_t next = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && next < count; --cpu) {
        if (CPU_ISSET(cpu, &allowed))
            picked[next++] = cpu;
    }
    return picked;
}

inline TProcessors PickProcessors() {
    const std::array<int, 2> last = LastProcessors<2>();
    return {last[0], last[1]};
}

// Runs the calling thread, and what it starts from now on, on one processor,
// or on those it was first allowed when cpu is -1.
inline void RunOn(int cpu) {
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ::sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    cpu_set_t set = allowed;
    if (cpu >= 0) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    ::sched_setaffinity(0, sizeof set, &set);
}

// Processor time all threads of a process have used so far, in
// nanoseconds; -1 once it has gone.
inline long long CpuNanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr)
        return -1;
    long long total = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long onCpu = 0;
        if (stat >> onCpu)
            total += onCpu;
    }
    ::closedir(folder);
    return total;
}

// Waits until the process has been all but still for a moment (at most
// `limit`): done with what it was given before, such as a thousand
// connections to close or the lines they brought to log, so that none of
// it falls into a measurement that follows.
inline void WaitUntilQuiet(pid_t pid,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto step = std::chrono::milliseconds(20);
    const long long stillBelow = 200'000; // ns of processor time per step
    long long before = CpuNanoseconds(pid);
    for (auto waited = step; waited <= limit && before >= 0; waited += step) {
        std::this_thread::sleep_for(step);
        const long long now = CpuNanoseconds(pid);
        if (now >= 0 && now - before < stillBelow)
            return;
        before = now;
    }
}

struct TSpawnOptions {
    std::vector<std::string> Args;        // Args[0] is the program's path
    std::vector<std::string> Environment; // NAME=value, replacing the inherited value
    std::string OutputFile;               // stdout and stderr; /dev/null when empty
    int ExtraFd = -1;                     // handed to the child as descriptor 3
};

inline pid_t Spawn(const TSpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& own : options.Environment)
            replaced = replaced || own.substr(0, own.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), options.Environment.begin(), options.Environment.end());

    std::vector<char*> argv;
    for (const std::string& arg : options.Args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const std::string output = options.OutputFile.empty() ? "/dev/null" : options.OutputFile;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (options.ExtraFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.ExtraFd, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + options.Args[0]);
    return pid;
}

inline void Kill(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A server program started on a free loopback port; it prints
// "listening on 127.0.0.1:PORT" first. Killed when it goes.
class TServerChild {
public:
    TServerChild(const std::string& program, std::vector<std::string> args,
                 const std::string& outputFile) {
        TSpawnOptions options;
        options.Args = {program, "--port", "0"};
        options.Args.insert(options.Args.end(), args.begin(), args.end());
        options.OutputFile = outputFile;
        m_pid = Spawn(options);
        const std::regex first(R"(^listening on 127\.0\.0\.1:(\d+)$)");
        for (int i = 0; i < 1000 && m_port == 0; ++i) {
            std::ifstream out(outputFile);
            std::string line;
            std::smatch match;
            if (std::getline(out, line) && std::regex_match(line, match, first))
                m_port = std::stoi(match[1]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_port == 0) {
            Kill(m_pid);
            throw std::runtime_error(program + " did not say where it listens");
        }
    }
    ~TServerChild() { Kill(m_pid); }
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace bench
