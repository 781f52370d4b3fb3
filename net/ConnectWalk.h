#pragma once

#include <functional>

#include "net/AddressLookup.h"
#include "net/Deadline.h"
#include "sys/FileDescriptor.h"

// The one way to connect: every address a name gives, in the resolver's
// order, one attempt at a time, until one takes the connection. It never
// blocks: the caller waits for Descriptor() to be writable, within what is
// left of its own time-out, and calls Step() then. The blocking client and
// the link monitor both walk addresses through it.
class TConnectWalk {
public:
    enum class TState { InProgress, Connected, Failed };

    // beforeClose is told of each attempt's descriptor just before it is
    // closed, so that an event loop watching it lets go first.
    explicit TConnectWalk(TAddressList addresses, std::function<void(int)> beforeClose = {});
    TConnectWalk(const TConnectWalk&) = delete;
    TConnectWalk& operator=(const TConnectWalk&) = delete;
    ~TConnectWalk();

    // For a blocking caller: each attempt's connect waits itself, on a
    // blocking socket whose send time-out is what is left until the
    // deadline, and the socket stays blocking once connected. Only an
    // attempt a signal interrupted, or one whose time ran out, is left in
    // progress for the caller's wait. Set before Begin(); the deadline must
    // outlive the walk.
    void WaitInConnect(const TDeadline& deadline) { m_waitUntil = &deadline; }

    // Starts with the first address.
    TState Begin();
    // Once Descriptor() is writable: the attempt's outcome, and on a failure
    // the next address's attempt.
    TState Step();
    TState State() const { return m_state; }

    // The attempt under way; -1 when none is.
    int Descriptor() const { return m_socket.Get(); }
    // The connected socket, once Connected.
    TFileDescriptor TakeSocket() { return std::move(m_socket); }
    // The system's error of the last attempt that failed.
    int LastError() const { return m_error; }

private:
    TState Next();
    void Close();

    TAddressList m_addresses;
    std::function<void(int)> m_beforeClose;
    const TDeadline* m_waitUntil = nullptr;
    std::size_t m_next = 0;
    TFileDescriptor m_socket;
    int m_error;
    TState m_state = TState::InProgress;
};
