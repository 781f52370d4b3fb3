#pragma once

#include <ctime>
#include <stdexcept>
#include <string>

// Full path of the session log, set once when the main window is created.
extern std::string LogFilePath;

// Where the session log lives: "LogFile.txt" beside the executable, or, in
// the installed build, in the user's state folder ($XDG_STATE_HOME/tagmark).
std::string FindLogFilePath();

// FindLogFilePath(), the installed build's state folder made when it is
// missing. The program and its command line both set LogFilePath from it.
std::string PrepareLogFilePath();

// The failure of a file operation, carrying the system's message.
class TInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current local date and time: the locale's short date, a blank and its
// long time; the blank and the time are left out at exactly 00:00:00.
std::string FormatTimestamp();
std::string FormatTimestamp(const std::tm& when);

// Appends "<time stamp> <message>" and CR LF to the file at LogFilePath,
// creating it when missing. Opens and closes the file for every line, so the
// log is complete on disk between messages. Throws TInOutError on failure.
void WriteLogLine(const std::string& message);
