#pragma once

#include <ostream>

#include "ExitStatus.h"
#include "Options.h"

// The commands; they write their results to out and what went wrong to err.
// The log (LogFilePath) is set up by the caller. Errors of the log pass on.
TExitStatus RunList(const TOptions& options, std::ostream& out, std::ostream& err);
TExitStatus RunDiag(const TOptions& options, std::ostream& out, std::ostream& err);
TExitStatus RunCheck(const TOptions& options, std::ostream& out, std::ostream& err);
TExitStatus RunRule(const TOptions& options, std::ostream& out, std::ostream& err);
// ping: probes until the count or Ctrl+C, then a summary in ping's shape.
TExitStatus RunPing(const TOptions& options, std::ostream& out, std::ostream& err);
// metrics: the chips and the link in Prometheus's text format.
TExitStatus RunMetrics(const TOptions& options, std::ostream& out, std::ostream& err);
// term: a serial terminal on a chip's port or a device path; the port's
// bytes go to standard output and the keys or piped input to the port.
TExitStatus RunTerm(const TOptions& options, std::ostream& out, std::ostream& err);
