#include "ModelTableFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zxdrv/zxdrv.h"

namespace zxdrv {

namespace {

// Closes a file descriptor when it goes.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : m_fd(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ZX_CreateDeviceInfoList), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    const std::string library = info.dli_fname;
    // Without a folder in the name the table would be looked for in the
    // working folder, which is not where it is installed.
    const std::size_t slash = library.rfind('/');
    if (slash == std::string::npos)
        return {};
    return library.substr(0, slash + 1);
}

} // namespace

std::string ModelTablePath() {
    if (const char* path = ::secure_getenv(ModelTableOverride); path != nullptr && *path != '\0')
        return path;
    const std::string folder = LibraryFolder();
    return folder.empty() ? std::string{} : folder + ModelTableFileName;
}

std::optional<TModelTable> ReadModelTable(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // Non-blocking, so that a FIFO in the table's place cannot hang the call.
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) > MaxModelTableBytes)
        return std::nullopt;

    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // The file may have grown since fstat.
        if (text.size() + static_cast<std::size_t>(got) > MaxModelTableBytes)
            return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return ParseModelTable(text);
}

} // namespace zxdrv
