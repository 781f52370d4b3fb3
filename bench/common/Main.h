#pragma once

#include <cstdio>
#include <exception>

namespace bench {

// A benchmark's main. A failure ends it with its message and status 1 once
// what the body started is undone: an exception let out of main ends the
// program without unwinding, and a server it started would run on.
template <typename TBody> int GuardedMain(const char* name, TBody body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace bench
