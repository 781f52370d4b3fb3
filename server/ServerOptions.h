#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "server/FrameHandler.h"

struct TServerOptions {
    // Empty: both loopbacks, 127.0.0.1 and ::1, which is what the name
    // localhost means (::1 left out where the machine has no IPv6).
    std::vector<std::string> ListenAddresses;
    int Port = 5000;             // 0: any free port
    int IdleTimeoutSeconds = 60; // 0: never drop an idle client
    // From a frame's first byte to its last; 0: no limit.
    int FrameTimeoutSeconds = 10;
    // All replies queued for all clients together, with the requests read
    // and not yet answered.
    int QueueLimitMiB = 64;
    TServerTexts Texts{"tagmark-server 1.0", "none 1.0"};
    bool Help = false;
    bool Version = false;
};

// A command line the server cannot run with; the text says why.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after '='. Throws TUsageError.
TServerOptions ParseServerOptions(const std::vector<std::string>& args);

std::string ServerUsage();
