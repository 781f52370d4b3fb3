#pragma once

#include <string>

// How a wait is written, in one place for the log, the monitor and the
// command line.

// With its unit: "1 s" for whole seconds, "250 ms" otherwise.
std::string DurationWithUnit(int ms);

// Seconds as a bare number, as an option gives them: "1", "0.25".
std::string SecondsNumber(int ms);
