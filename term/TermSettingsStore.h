#pragma once

#include <optional>
#include <string>

#include "serial/SerialSettings.h"

// The last port settings used for each chip, by serial number, in a small
// state file of their own: "TerminalSettings.txt" beside the program, or in
// the user's state folder ($XDG_STATE_HOME/tagmark) when installed; never
// the configuration file, which the program only reads. One line a chip:
//     <serial, \xNN for a blank, backslash or control> <TAB> 115200 8 none 1 none
// A line that does not read is passed over; the file is rewritten whole
// through a temporary file, so a crash leaves the old one.
class TTermSettingsStore {
public:
    explicit TTermSettingsStore(std::string path);
    // The store at the program's usual place; empty path when none is known.
    static TTermSettingsStore Usual();

    const std::string& Path() const { return m_path; }
    std::optional<TSerialSettings> Load(const std::string& serial) const;
    // False, with the system's words in *reason, when the file cannot be
    // written; the terminal goes on without it.
    bool Save(const std::string& serial, const TSerialSettings& settings,
              std::string* reason = nullptr) const;

private:
    std::string m_path;
};

// One line's settings part and back: "115200 8 none 1 none".
std::string StoredSettingsText(const TSerialSettings& settings);
std::optional<TSerialSettings> ParseStoredSettings(const std::string& text);
// The serial number as the file keeps it, and back.
std::string StoredSerial(const std::string& serial);
