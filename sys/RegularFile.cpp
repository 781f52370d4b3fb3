/*
 * Checks the file type on the descriptor already open, not on the path, so what was checked is
 * what ReadRest later drains in chunks.
 */
#include "sys/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

TFileDescriptor OpenRegularFile(const std::string& path, std::uint64_t* size) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // reject it.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid())
        return file;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return TFileDescriptor();
    if (size != nullptr)
        *size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

std::optional<std::string> ReadRest(const TFileDescriptor& file, std::size_t most) {
    std::string text;
    char chunk[16384];
    while (true) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        // Tested before appending, so text never outgrows most: with 20000, reads of 16384 and
        // 3616 pass, one byte more fails.
        if (text.size() + static_cast<std::size_t>(got) > most)
            return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}
