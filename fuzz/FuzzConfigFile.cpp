// The configuration reader over arbitrary file bytes, section and key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/Config.h"
#include "config/ConfigInteger.h"

namespace {

// One memory-backed file, rewritten for every input and read through its
// /proc path, so the reader opens it as it opens the real file.
class TMemoryFile {
public:
    TMemoryFile() : m_fd(::memfd_create("Vantrel.ini", MFD_CLOEXEC)) {
        if (m_fd < 0)
            std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }

    void Write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(m_fd, 0) != 0 ||
            ::pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size))
            std::abort();
    }

    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// The input: a byte giving the section's length, a byte giving the key's
// length, the section, the key, then the file.
std::string TakeName(const std::uint8_t*& data, std::size_t& size, std::size_t wanted) {
    const std::size_t length = wanted < size ? wanted : size;
    std::string name(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TMemoryFile file;
    if (size < 2)
        return 0;
    const std::size_t sectionLength = data[0] % 32;
    const std::size_t keyLength = data[1] % 32;
    data += 2;
    size -= 2;
    const std::string section = TakeName(data, size, sectionLength);
    const std::string key = TakeName(data, size, keyLength);
    file.Write(data, size);

    const std::string value = ReadConfigString(file.Path(), section, key);
    if (value.size() > 2047)
        std::abort();
    if (ReadConfigInteger(file.Path(), section, key) != ConfigTextToInteger(value))
        std::abort();
    return 0;
}
