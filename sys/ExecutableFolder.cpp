/*
 * Takes the running program's folder from the /proc/self/exe link, with "." when that cannot be
 * read.
 */
#include "sys/ExecutableFolder.h"

#include <unistd.h>

std::string ExecutableFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long path silently, so a full buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A program directly in the root gives an empty folder, so that appending "/name" still makes
    // "/name".
    return slash == 0 ? std::string() : path.substr(0, slash);
}
