#include "Config.h"

#include "sys/FileLocations.h"

std::string ConfigFilePath;
TServerSettings ServerSettings;

namespace {

constexpr char SettingsSection[] = "Server Settings";
constexpr std::int32_t DefaultPort = 5000;
constexpr std::int32_t DefaultConnectTimeoutMs = 30000;

} // namespace

void ReadServerSettings(const std::string& path) {
    ConfigFilePath = path;

    TServerSettings settings;
    settings.Host = ReadConfigString(path, SettingsSection, "Server");
    if (settings.Host.empty())
        settings.Host = TAGMARK_DEFAULT_HOST;

    // Only 0 stands for "not given"; a negative value is handed on as it is.
    settings.Port = ReadConfigInteger(path, SettingsSection, "Port");
    if (settings.Port == 0)
        settings.Port = DefaultPort;
    settings.ConnectTimeoutMs = ReadConfigInteger(path, SettingsSection, "ConnectTimeoutMS");
    if (settings.ConnectTimeoutMs == 0)
        settings.ConnectTimeoutMs = DefaultConnectTimeoutMs;

    ServerSettings = settings;
}

std::string FindConfigFilePath() {
    return SettingsFilePath(BuiltFileLayout(), "Vantrel.ini");
}

void ReadServerSettings() {
    ReadServerSettings(FindConfigFilePath());
}
