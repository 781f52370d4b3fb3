#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads one value of an initialisation file with the semantics of the
// Windows profile-file functions. The file is opened, read and closed on
// every call; nothing is cached. A missing file, section or key gives "".
std::string ReadConfigString(const std::string& path, const std::string& section,
                             const std::string& key);

// Several values of one file in one read of it, each exactly as
// ReadConfigString would give it, in the order asked for.
struct TConfigKey {
    std::string Section;
    std::string Key;
};
std::vector<std::string> ReadConfigStrings(const std::string& path,
                                           const std::vector<TConfigKey>& keys);

// The same value as a signed 32-bit integer; missing or not a number gives 0.
std::int32_t ReadConfigInteger(const std::string& path, const std::string& section,
                               const std::string& key);

// Full path of the configuration file, set when the settings are read.
extern std::string ConfigFilePath;

// The server settings, read once at start-up.
struct TServerSettings {
    std::string Host;
    std::int32_t Port = 0;
    std::int32_t ConnectTimeoutMs = 0;
};
extern TServerSettings ServerSettings;

// Where the configuration file lives: "Vantrel.ini" beside the executable,
// or, in the installed build, the user's (in $XDG_CONFIG_HOME/tagmark) when
// there is one and otherwise the system's (in /etc/tagmark).
std::string FindConfigFilePath();

// What --help says of the configuration files: each path on a line of its
// own after two blanks (passed through shown, which makes it safe to print),
// then a line saying whose it is and whether it is there now. The user's
// file comes first; the installed build also names the system-wide one it
// reads when the user has none.
std::string ConfigFilesHelp(std::string (*shown)(const std::string&));

// Sets ConfigFilePath to FindConfigFilePath() and reads the server settings
// from it, with the built-in defaults for what is missing, empty or 0.
void ReadServerSettings();

// The same from the given file: sets ConfigFilePath to path and reads it.
void ReadServerSettings(const std::string& path);

// The optional key "FollowPlugging" of section "Options" in the file at
// path: true when it is a number other than 0. Read once at start-up.
bool ReadFollowPlugging(const std::string& path);

// Keep Checking in the diagnostics window: how often the link is probed and
// how much of the past its graph shows. Keys "KeepCheckingIntervalMS" and
// "KeepCheckingSpanS" of section "Options"; missing, 0 or out of range gives
// the default. Read once at start-up.
struct TKeepCheckingSettings {
    std::int32_t IntervalMs = 1000; // 100 .. 3600000
    std::int32_t SpanSeconds = 300; // 10 .. 86400
};
TKeepCheckingSettings ReadKeepCheckingSettings(const std::string& path);

// Everything the program reads of the file at start-up, from one read of
// it: the server settings (also set as ServerSettings, with ConfigFilePath
// set to path, as ReadServerSettings does), Keep Checking's and Follow
// Plugging, each as its own reader above gives it.
struct TProgramSettings {
    TServerSettings Server;
    TKeepCheckingSettings KeepChecking;
    bool FollowPlugging = false;
};
TProgramSettings ReadProgramSettings(const std::string& path);
// The same from FindConfigFilePath().
TProgramSettings ReadProgramSettings();
