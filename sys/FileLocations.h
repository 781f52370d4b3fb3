#pragma once

#include <string>

// Where the programs keep their files. In the build folder, an installed
// tree and the portable folder every file is beside the executable. The
// Debian package, whose executables are in /usr/bin, keeps the user's files
// in the XDG base directories and the shared ones in the system's
// configuration folder; which of the two a build uses is fixed when it is
// built, never guessed at run time.
enum class TFileLayout { BesideExecutable, Installed };

// The layout this build was made for.
TFileLayout BuiltFileLayout();

// The system-wide configuration folder of an installed build, without a
// trailing separator (/etc/tagmark).
std::string SystemConfigFolder();

// The settings file of the given name that the user would make: beside the
// executable, or installed, in $XDG_CONFIG_HOME/tagmark (by default
// ~/.config/tagmark); empty when installed and no home folder is known.
std::string UserSettingsFilePath(TFileLayout layout, const std::string& name);

// The settings file of the given name. Installed: in $XDG_CONFIG_HOME/tagmark
// (by default ~/.config/tagmark) when a file is there, otherwise in
// SystemConfigFolder().
std::string SettingsFilePath(TFileLayout layout, const std::string& name);

// The log file of the given name. Installed: in $XDG_STATE_HOME/tagmark (by
// default ~/.local/state/tagmark); empty when no home folder is known.
std::string LogFileLocation(TFileLayout layout, const std::string& name);

// Makes the missing folders above the file at path, private to the user as
// the XDG specification asks for the state folder. One that cannot be made
// leaves the failure to the first write of the file, as an unwritable
// folder beside the executable does.
void MakeFoldersOf(const std::string& path);
