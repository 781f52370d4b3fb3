#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/LineLog.h"
#include "server/Server.h"
#include "server/ServerOptions.h"
#include "version/Version.h"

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
    if (options.Version) {
        std::puts(VersionText);
        return 0;
    }

    // Queues of greedy clients grow large and go again: from a fixed size up
    // they are mapped and unmapped whole, so that what they took goes back
    // to the system rather than stay as scattered free heap. (glibc raises
    // its threshold after such frees unless it is fixed.)
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    // The stop signals are taken through the event loop's signalfd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // A stdout whose reader has gone fails the log's write instead of ending
    // the server. Ignored before the log's thread starts, which inherits it.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        TServer server(options);
        for (const std::string& endpoint : server.Endpoints())
            ServerLog().Write("listening on " + endpoint);
        for (const std::string& note : server.Notes())
            ServerLog().Write(note);
        const std::string signal = server.Run();
        ServerLog().Write("stopped by " + signal);
    } catch (const std::exception& e) {
        ServerLog().Flush(std::chrono::seconds(2));
        std::fprintf(stderr, "tagmark-server: %s\n", e.what());
        return 1;
    }
    // The last lines out, unless nobody takes them.
    ServerLog().Flush(std::chrono::seconds(2));
    return 0;
}
