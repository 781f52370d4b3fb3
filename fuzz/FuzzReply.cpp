// Reply bytes from a server, read the way the exchanges read them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/Connection.h"

namespace {

// The fuzzer's bytes as the connection's incoming stream; running dry is a
// peer close, as on a real socket. What is written goes nowhere.
class TStreamClient : public ITcpClient {
public:
    TStreamClient(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    void Connect(int) override {}
    void WriteBuffer(const std::uint8_t*, std::size_t) override {}
    void ReadBuffer(std::uint8_t* data, int count) override {
        if (count <= 0)
            return;
        const auto wanted = static_cast<std::size_t>(count);
        if (m_size - m_pos < wanted) {
            m_pos = m_size;
            throw TConnectionClosedError("Connection Closed Gracefully.");
        }
        std::memcpy(data, m_data + m_pos, wanted);
        m_pos += wanted;
    }
    void Disconnect() override {}

    bool AtEnd() const { return m_pos == m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Every text of one received packet, until its payload is used up.
void ReadAllTexts(TPacketBuffer& reply) {
    const std::uint32_t length = PacketLength(reply);
    Check(length <= MaxPacketSize);
    const std::uint32_t payload = length > PacketHeaderSize ? length - PacketHeaderSize : 0;
    for (;;) {
        const std::uint32_t before = reply.ReadPosition;
        const std::string text = GetString(reply);
        Check(text.size() <= 1023);
        Check(reply.ReadPosition <= payload);
        if (reply.ReadPosition == before)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        TStreamClient client(data, size);
        TServerLink link{client, nullptr};
        try {
            while (!client.AtEnd()) {
                TPacketBuffer reply;
                ClearPacket(reply);
                ReceivePacket(link, reply);
                ReadAllTexts(reply);
            }
        } catch (const TConnectionClosedError&) {
        }
    }
    {
        // The same bytes as the replies of one diagnostics click.
        TStreamClient client(data, size);
        TServerLink link{client, nullptr};
        PacketIdCounter = 0;
        try {
            MeasureLinkSpeed(link);
            Check(GetServerVersion(link).size() <= 1023);
            Check(GetEncryptionVersion(link).size() <= 1023);
        } catch (const TConnectionClosedError&) {
        }
    }
    return 0;
}
