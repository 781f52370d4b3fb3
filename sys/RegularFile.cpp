/*
 * Opens first and then checks the type through the descriptor, so the file checked is the one
 * returned even if the path changes meanwhile. *size is written on success alone.
 */
#include "sys/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

TFileDescriptor OpenRegularFile(const std::string& path, std::uint64_t* size) {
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
