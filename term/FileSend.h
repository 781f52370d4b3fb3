#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sys/FileDescriptor.h"

// "Send File...": a file's bytes to the port as fast as the port takes
// them, never faster. The file is read a slice at a time, only while the
// port's queue has room, so a slow port holds the reading back and no byte
// is dropped; memory stays one slice and the queue whatever the file's size.
class TFileSend {
public:
    static constexpr std::size_t Slice = 16 * 1024;

    // send(bytes) queues on the port; full() says to hold back.
    TFileSend(std::function<bool(std::string_view)> send, std::function<bool()> full);

    // Opens a regular file; false with the system's words in *reason.
    bool Start(const std::string& path, std::string* reason);
    // Queues slices while there is room; call again when the port drained.
    // False when a read failed (reason in *reason); the send is over then.
    bool Pump(std::string* reason);
    void Cancel();

    bool Active() const { return m_fd.Valid(); }
    // Every byte read and queued (the port writes the rest of its queue).
    bool AllQueued() const { return m_done; }
    std::uint64_t Queued() const { return m_queued; }
    std::uint64_t Size() const { return m_size; }
    // 0 to 100.
    int Percent() const;

private:
    std::function<bool(std::string_view)> m_send;
    std::function<bool()> m_full;
    TFileDescriptor m_fd;
    std::uint64_t m_size = 0;
    std::uint64_t m_queued = 0;
    bool m_done = false;
};
