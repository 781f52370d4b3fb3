// The reference server's frame handling over arbitrary client bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/FrameHandler.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const TServerTexts Texts{"fuzz-server 1.0", "none 1.0"};

} // namespace

// The first byte picks the size of the pieces the rest arrives in; however
// the stream is split, the replies and the verdict are the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    ++data;
    --size;

    TFrameHandler whole(Texts);
    std::vector<std::uint8_t> wholeReplies;
    const bool wholeOk = whole.Feed(data, size, wholeReplies);

    TFrameHandler split(Texts);
    std::vector<std::uint8_t> splitReplies;
    bool splitOk = true;
    for (std::size_t pos = 0; pos < size && splitOk; pos += piece) {
        const std::size_t n = size - pos < piece ? size - pos : piece;
        splitOk = split.Feed(data + pos, n, splitReplies);
        Check(split.Pending() < 5000);
    }

    Check(wholeOk == splitOk);
    Check(wholeReplies == splitReplies);
    Check(whole.Pending() == split.Pending());
    if (wholeOk)
        Check(whole.Pending() < 5000);
    else
        Check(!whole.Error().empty() && !whole.Feed(data, 0, wholeReplies));
    return 0;
}
