#pragma once

#include <string>

// A label value of the Prometheus text format, quotes not included: a
// backslash, a double quote and a line feed escaped as the format asks, and
// bytes that are not UTF-8 written as U+FFFD, since the format is UTF-8.
// Nothing a device or a server sends can end the value or the line.
std::string PrometheusLabelValue(const std::string& text);

// Writes the text to path whole or not at all: into a temporary file in the
// same folder, flushed to disk, then renamed over path, so a reader such as
// node_exporter's textfile collector never sees half of it. Throws
// TInOutError with the system's reason.
void WriteFileAtomically(const std::string& path, const std::string& text);
