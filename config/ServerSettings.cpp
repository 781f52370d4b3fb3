/*
 * Reads the needed keys with one ReadConfigStrings call and converts their text into settings,
 * filling in defaults for the server part. Both functions that take a path also record it in
 * ConfigFilePath and store the server part in ServerSettings, so these globals follow the latest
 * read. The overloads without a path find it through FindConfigFilePath and forward to them.
 */
#include "Config.h"

#include "ConfigInteger.h"
#include "ConfigOptions.h"
#include "sys/FileLocations.h"

std::string ConfigFilePath;
TServerSettings ServerSettings;

namespace {

constexpr char SettingsSection[] = "Server Settings";
constexpr std::int32_t DefaultPort = 5000;
constexpr std::int32_t DefaultConnectTimeoutMs = 30000;

// Only 0 stands for "not given"; a negative value is handed on as it is.
TServerSettings ServerSettingsFrom(const std::string& host, const std::string& port,
                                   const std::string& timeout) {
    TServerSettings settings;
    settings.Host = host.empty() ? std::string(TAGMARK_DEFAULT_HOST) : host;
    settings.Port = ConfigTextToInteger(port);
    // Tested after the conversion, so any text that converts to 0 gives 5000 just as a missing key
    // does.
    if (settings.Port == 0)
        settings.Port = DefaultPort;
    settings.ConnectTimeoutMs = ConfigTextToInteger(timeout);
    if (settings.ConnectTimeoutMs == 0)
        settings.ConnectTimeoutMs = DefaultConnectTimeoutMs;
    return settings;
}

} // namespace

void ReadServerSettings(const std::string& path) {
    // Set before the read, so it names the file asked for whatever the read finds.
    ConfigFilePath = path;
    const std::vector<std::string> values =
        ReadConfigStrings(path, {{SettingsSection, "Server"},
                                 {SettingsSection, "Port"},
                                 {SettingsSection, "ConnectTimeoutMS"}});
    // The values are taken by position, so these indexes must keep the order of the keys in the
    // list above.
    ServerSettings = ServerSettingsFrom(values[0], values[1], values[2]);
}

TProgramSettings ReadProgramSettings(const std::string& path) {
    ConfigFilePath = path;
    const std::vector<std::string> values =
        ReadConfigStrings(path, {{SettingsSection, "Server"},
                                 {SettingsSection, "Port"},
                                 {SettingsSection, "ConnectTimeoutMS"},
                                 {OptionsSection, "KeepCheckingIntervalMS"},
                                 {OptionsSection, "KeepCheckingSpanS"},
                                 {OptionsSection, "FollowPlugging"}});
    TProgramSettings settings;
    settings.Server = ServerSettingsFrom(values[0], values[1], values[2]);
    // No default is applied here: KeepCheckingSettingsFrom gets the converted numbers as they are,
    // interval first and span second.
    settings.KeepChecking =
        KeepCheckingSettingsFrom(ConfigTextToInteger(values[3]), ConfigTextToInteger(values[4]));
    // Any number other than 0 turns this on, negative ones included.
    settings.FollowPlugging = ConfigTextToInteger(values[5]) != 0;
    // Keeps the global equal to the returned server part, as ReadServerSettings would have left
    // it.
    ServerSettings = settings.Server;
    return settings;
}

TProgramSettings ReadProgramSettings() {
    return ReadProgramSettings(FindConfigFilePath());
}

std::string FindConfigFilePath() {
    return SettingsFilePath(BuiltFileLayout(), "Vantrel.ini");
}

void ReadServerSettings() {
    ReadServerSettings(FindConfigFilePath());
}
