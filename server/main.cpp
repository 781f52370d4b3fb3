#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/Server.h"
#include "server/ServerOptions.h"

int main(int argc, char** argv) {
    TServerOptions options;
    try {
        options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "tagmark-server: %s\nTry 'tagmark-server --help'.\n", e.what());
        return 2;
    }
    if (options.Help) {
        std::fputs(ServerUsage().c_str(), stdout);
        return 0;
    }

    // The stop signals are taken through the event loop's signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        TServer server(options);
        std::printf("listening on %s\n", server.Endpoint().c_str());
        std::fflush(stdout);
        const std::string signal = server.Run();
        std::printf("stopped by %s\n", signal.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tagmark-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
