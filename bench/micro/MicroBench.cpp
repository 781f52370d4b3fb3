// Micro-benchmarks: packet building and decoding, GetString, and reading one
// value from the configuration file, each beside a hand-written floor doing
// the same work. Repetitions of all of them are interleaved at random.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/Measure.h"
#include "common/TempFolder.h"
#include "common/Wire.h"
#include "config/Config.h"
#include "micro/RowReporter.h"
#include "net/Connection.h"

namespace {

// Serves a recorded byte stream, so ReceivePacket decodes without a socket.
class TRecordedClient : public ITcpClient {
public:
    std::vector<std::uint8_t> Bytes;
    // ReadBuffer moves this forward and never back, and it does no bounds check of its own, so
    // Bytes must hold everything a decode asks for and the caller sets this to 0 before decoding
    // again.
    std::size_t Position = 0;

    void Connect(int) override {}
    void WriteBuffer(const std::uint8_t*, std::size_t) override {}
    void ReadBuffer(std::uint8_t* data, int count) override {
        if (count <= 0)
            return;
        std::memcpy(data, Bytes.data() + Position, static_cast<std::size_t>(count));
        Position += static_cast<std::size_t>(count);
    }
    void Disconnect() override {}
};

// The frame is created at its full size and filled with zeros. That supplies the text's closing
// zero byte, which is why the length counts one more than the text, and leaves header bytes 2 and
// 3 at zero.
std::vector<std::uint8_t> TextReply(std::uint8_t type, std::uint8_t id, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(bench::FrameHeaderSize + text.size() + 1);
    std::vector<std::uint8_t> frame(length, 0);
    frame[0] = type;
    frame[1] = id;
    // The length is stored lowest byte first in bytes 4 to 7: 300 becomes 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        frame[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    std::memcpy(frame.data() + bench::FrameHeaderSize, text.data(), text.size());
    return frame;
}

const std::string ShortText = "tagmark-server 1.0";
const std::string LongText(2000, 'v');
// Empty until main sets it, which has to happen before the benchmarks run, as both configuration
// readers open this path.
std::string ConfigPath;

void OursBuildPacket(benchmark::State& state) {
    TPacketBuffer request;
    for (auto _ : state) {
        ClearPacket(request);
        PutInt32(request, 0xDEADBEEF);
        FinishPacket(request, NextPacketId(), 11);
        // Nothing else uses the finished packet, so without this the compiler could drop the work
        // being timed.
        benchmark::DoNotOptimize(request);
    }
}

void FloorBuildPacket(benchmark::State& state) {
    std::uint8_t frame[12];
    std::uint8_t id = 0;
    for (auto _ : state) {
        // A new id in each pass keeps the frame from being a constant that could be built once
        // outside the loop. The id wraps from 255 to 0.
        const auto built = bench::PingFrame(++id);
        std::memcpy(frame, built.data(), sizeof frame);
        benchmark::DoNotOptimize(frame);
    }
}

void OursDecodePacket(benchmark::State& state) {
    TRecordedClient client;
    client.Bytes = TextReply(2, 1, ShortText);
    TServerLink link{client, nullptr};
    TPacketBuffer reply;
    for (auto _ : state) {
        // Rewinds the recording; otherwise the next pass would carry on from where the last one
        // stopped reading.
        client.Position = 0;
        ClearPacket(reply);
        ReceivePacket(link, reply);
        benchmark::DoNotOptimize(reply);
    }
}

void FloorDecodePacket(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = TextReply(2, 1, ShortText);
    std::uint8_t frame[bench::FrameMaxSize];
    for (auto _ : state) {
        std::memcpy(frame, bytes.data(), bench::FrameHeaderSize);
        std::uint32_t length = bench::FrameLength(frame);
        // The length comes from the frame itself, so it is capped to keep the second copy inside
        // the local buffer.
        if (length > bench::FrameMaxSize)
            length = bench::FrameMaxSize;
        // The sizes are unsigned: with a length below the header size the subtraction would wrap
        // to a huge count, so the copy is skipped.
        if (length > bench::FrameHeaderSize)
            std::memcpy(frame + bench::FrameHeaderSize, bytes.data() + bench::FrameHeaderSize,
                        length - bench::FrameHeaderSize);
        benchmark::DoNotOptimize(frame);
    }
}

// Runs the text through ReceivePacket, so both GetString benchmarks read a packet decoded in the
// same way. The client and the link end with this call; the packet is returned by value.
TPacketBuffer Received(const std::string& text) {
    TRecordedClient client;
    client.Bytes = TextReply(2, 1, text);
    TServerLink link{client, nullptr};
    TPacketBuffer reply;
    ClearPacket(reply);
    ReceivePacket(link, reply);
    return reply;
}

void OursGetString(benchmark::State& state, const std::string& text) {
    TPacketBuffer reply = Received(text);
    for (auto _ : state) {
        // Every pass must read the same text from its start, and the previous read has moved the
        // position.
        reply.ReadPosition = 0;
        benchmark::DoNotOptimize(GetString(reply));
    }
}

// The same bounded read: up to the zero byte, at most 1023 characters kept,
// the read position moved to the text's own zero byte, never past the
// received payload.
void FloorGetString(benchmark::State& state, const std::string& text) {
    const TPacketBuffer reply = Received(text);
    // The text with its zero byte. For the 18-character text this is 19, so room is 19, the zero
    // is found at 18, size becomes 18 and position 19.
    const std::size_t end = text.size() + 1;
    for (auto _ : state) {
        const std::size_t room = std::min<std::size_t>(end, 1024);
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(reply.Payload, 0, room));
        std::size_t size = 0;
        std::size_t position = 0;
        if (zero != nullptr) {
            size = static_cast<std::size_t>(zero - reply.Payload);
            position = size + 1;
        } else {
            // Reached only when the text does not fit in 1024 bytes. For 2000 characters, end is
            // 2001 and room 1024, so 1023 characters are kept; the search then covers the other
            // 977 bytes and finds the zero at 2000, which becomes the position.
            size = std::min<std::size_t>(room, 1023);
            const auto* own =
                static_cast<const std::uint8_t*>(std::memchr(reply.Payload + room, 0, end - room));
            position = own != nullptr ? static_cast<std::size_t>(own - reply.Payload) : end;
        }
        std::string value(reinterpret_cast<const char*>(reply.Payload), size);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(position);
    }
}

void OursReadConfig(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadConfigInteger(ConfigPath, "Server Settings", "Port"));
}

// Open, read, close, find the key in its section, convert.
void FloorReadConfig(benchmark::State& state) {
    char text[4096];
    for (auto _ : state) {
        const int fd = ::open(ConfigPath.c_str(), O_RDONLY | O_CLOEXEC);
        // Reads one byte less than the buffer holds, leaving a place for the closing zero that
        // strstr needs.
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        // A failed or empty read gives an empty string, so neither search matches and port stays
        // 0.
        text[n > 0 ? n : 0] = 0;
        long port = 0;
        // Looking for the section first skips the Port=1 that stands under [Other].
        if (const char* section = std::strstr(text, "[Server Settings]")) {
            // The leading newline ties the key to the start of a line, and 6 is the length of the
            // pattern. strtol stops at the carriage return, giving 5000 for the file main writes.
            if (const char* key = std::strstr(section, "\nPort="))
                port = std::strtol(key + 6, nullptr, 10);
        }
        benchmark::DoNotOptimize(port);
    }
}

// Holds plain function pointers, which cannot carry a text argument; the four short wrappers below
// therefore fix the text for each GetString case.
struct TPair {
    const char* Name;
    void (*Ours)(benchmark::State&);
    void (*Floor)(benchmark::State&);
};

void OursShortString(benchmark::State& s) {
    OursGetString(s, ShortText);
}
void FloorShortString(benchmark::State& s) {
    FloorGetString(s, ShortText);
}
void OursLongString(benchmark::State& s) {
    OursGetString(s, LongText);
}
void FloorLongString(benchmark::State& s) {
    FloorGetString(s, LongText);
}

// Each name serves both to register the benchmark and to look up its median, so names must differ
// from one another. The character counts in them have to follow ShortText and LongText.
const TPair Pairs[] = {
    {"build ping packet", OursBuildPacket, FloorBuildPacket},
    {"decode text reply (ReceivePacket)", OursDecodePacket, FloorDecodePacket},
    {"GetString, 18 characters", OursShortString, FloorShortString},
    {"GetString, 2000 characters", OursLongString, FloorLongString},
    {"read one configuration value", OursReadConfig, FloorReadConfig},
};

} // namespace

int main(int argc, char** argv) {
    const bench::TTempFolder folder;
    ConfigPath = folder.File("Vantrel.ini");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any benchmark opens it.
    std::ofstream(ConfigPath) << "[Other]\r\nPort=1\r\n[Server Settings]\r\nServer=127.0.0.1\r\n"
                                 "Port=5000\r\nConnectTimeoutMS=250\r\n";

    for (const TPair& pair : Pairs) {
        for (const auto& [side, function] :
             {std::pair{"ours/", pair.Ours}, std::pair{"floor/", pair.Floor}})
            benchmark::RegisterBenchmark((std::string(side) + pair.Name).c_str(), function)
                ->Repetitions(15)
                ->MinTime(0.02)
                ->ReportAggregatesOnly(true);
    }
    std::vector<char*> args(argv, argv + argc);
    // Put after the caller's arguments. It is a writable array because Initialize takes char
    // pointers that are not const.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    bench::Progress("micro-benchmarks");
    bench::TRowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const TPair& pair : Pairs) {
        // Looked up under the same prefix and name as registered. A benchmark left out by a
        // command-line filter gives 0.
        const double ours = reporter.Median(std::string("ours/") + pair.Name);
        const double floor = reporter.Median(std::string("floor/") + pair.Name);
        // The rows follow the order of the table, whatever order the repetitions ran in. A floor
        // of 0 gives a ratio of 0 instead of a division by zero.
        bench::PrintRow(std::string("micro, ") + pair.Name, "ns", ours, floor,
                        floor > 0 ? ours / floor : 0, "-");
    }
    return 0;
}
