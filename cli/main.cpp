// tagmark-cli: the attached chips and the server link without a window,
// for scripts and test rigs, on the same modules as the program.
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iostream>

#include "Commands.h"
#include "HelpText.h"
#include "PlainText.h"
#include "log/DebugFile.h"
#include "version/Version.h"

namespace {

TExitStatus Run(const TOptions& options) {
    if (options.Command == TCommand::Help) {
        std::cout << HelpText();
        return ExitDone;
    }
    if (options.Command == TCommand::Version) {
        std::cout << VersionText << '\n';
        return ExitDone;
    }

    // The null device swallows the lines, so every module logs as it does
    // in the program.
    LogFilePath = options.NoLog ? "/dev/null" : PrepareLogFilePath();
    try {
        WriteLogLine(options.Text);
        switch (options.Command) {
        case TCommand::List:
            return RunList(options, std::cout, std::cerr);
        case TCommand::Check:
            return RunCheck(options, std::cout, std::cerr);
        case TCommand::Rule:
            return RunRule(options, std::cout, std::cerr);
        case TCommand::Ping:
            return RunPing(options, std::cout, std::cerr);
        case TCommand::Metrics:
            return RunMetrics(options, std::cout, std::cerr);
        case TCommand::Term:
            return RunTerm(options, std::cout, std::cerr);
        default:
            return RunDiag(options, std::cout, std::cerr);
        }
    } catch (const TInOutError& e) {
        std::cerr << "tagmark-cli: " << PlainText(e.what()) << '\n';
        return ExitLogFailed;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The log's time stamps in the user's conventions, as the program writes
    // them, and the system's error texts and numbers in the user's language.
    // Only what the output uses: each further category is files to read at
    // every start.
    for (const int category : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_MESSAGES})
        std::setlocale(category, "");

    std::string error;
    const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        // The error echoes the command line, which may hold any bytes.
        std::cerr << "tagmark-cli: " << PlainText(error) << "\nTry \"tagmark-cli --help\".\n";
        return ExitUsage;
    }
    const TExitStatus status = Run(*options);
    // A script must not take a full disk for a result.
    errno = 0;
    if (!std::cout.flush()) {
        std::cerr << "tagmark-cli: cannot write the output: "
                  << PlainText(errno != 0 ? std::strerror(errno) : "write failed") << '\n';
        return ExitOutputFailed;
    }
    return status;
}
