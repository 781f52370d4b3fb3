#pragma once

#include <string>

// A label value of the Prometheus text format, quotes not included: a
// backslash and a double quote escaped as the format asks, each control
// character (C0, DEL, C1; the line feed too) as the text \xNN that the other
// outputs show (written \\xNN, the format's escape of its backslash), and
// bytes that are not UTF-8 as U+FFFD, since the format is UTF-8. Nothing a
// device or a server sends can end the value or the line, or reach a
// terminal that shows the text as a control.
std::string PrometheusLabelValue(const std::string& text);

// Writes the text to path whole or not at all: into a temporary file in the
// same folder, flushed to disk, then renamed over path, so a reader such as
// node_exporter's textfile collector never sees half of it. Throws
// TInOutError with the system's reason.
void WriteFileAtomically(const std::string& path, const std::string& text);
