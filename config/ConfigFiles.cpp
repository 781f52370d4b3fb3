/*
 * Builds the help's list of configuration files from their paths and a stat of each, without
 * reading them. The layout decides the ending: a note for a copy beside its executable, the
 * system's entry otherwise.
 */
#include <sys/stat.h>

#include "Config.h"
#include "sys/FileLocations.h"

namespace {

constexpr char ConfigFileName[] = "Vantrel.ini";

bool IsThere(const std::string& path) {
    struct stat info {};
    // Any failure of stat counts as absent, even a folder that may not be searched.
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string ConfigFilesHelp(std::string (*shown)(const std::string&)) {
    // The same test the reading uses: a user's file that is there, whatever
    // it holds, is the one read.
    const TFileLayout layout = BuiltFileLayout();
    std::string text;
    const std::string own = UserSettingsFilePath(layout, ConfigFileName);
    const char* whose = layout == TFileLayout::BesideExecutable ? "beside the program" : "yours";
    // An empty path leaves out the user's entry altogether.
    if (!own.empty()) {
        text += "  " + shown(own) + "\n    " + whose;
        text += IsThere(own) ? ", there now\n" : ", not there now: create it to change the settings\n";
    }
    if (layout == TFileLayout::BesideExecutable) {
        text += "  (no system-wide file: this copy keeps every file beside itself)\n";
        return text;
    }
    const std::string system = SystemConfigFolder() + "/" + ConfigFileName;
    text += "  " + shown(system) + "\n    system-wide, read when yours is not there; ";
    text += IsThere(system) ? "there now\n" : "not there now\n";
    return text;
}
