#include "ModelTableFile.h"

#include <dlfcn.h>

#include <cstdlib>

#include "sys/FileLocations.h"
#include "sys/RegularFile.h"
#include "zxdrv/zxdrv.h"

namespace zxdrv {

namespace {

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
    if (BuiltFileLayout() == TFileLayout::Installed)
        return SystemConfigFolder() + "/" + ModelTableFileName;
    const std::string folder = LibraryFolder();
    return folder.empty() ? std::string{} : folder + ModelTableFileName;
}

std::optional<TModelTable> ReadModelTable(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // A FIFO in the table's place must not hang the call.
    std::uint64_t size = 0;
    const TFileDescriptor file = OpenRegularFile(path, &size);
    if (!file.Valid() || size > MaxModelTableBytes)
        return std::nullopt;

    const std::optional<std::string> text = ReadRest(file, MaxModelTableBytes);
    return text ? ParseModelTable(*text) : std::nullopt;
}

} // namespace zxdrv
