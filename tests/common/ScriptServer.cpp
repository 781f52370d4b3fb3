/*
 * Plays the server side of a socket conversation for a client under test, on a loopback port the
 * kernel picks. Each Serve call runs one script on a thread of its own, for a single accepted
 * connection, which is closed when the script returns. Scripts build on the read, send and wait
 * helpers, which record a failure instead of throwing. Join before judging a run: the first
 * failure stays readable through Error.
 */
#include "ScriptServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WaitLimitMs = 20000;

// True also when the peer has hung up, since poll reports that as an event; the recv that follows
// then tells data from a close.
bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, WaitLimitMs) == 1;
}

} // namespace

TScriptServer::TScriptServer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 in the bind makes the kernel choose a free one, so getsockname has to read it back.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Fail(std::string("cannot listen: ") + std::strerror(errno));
        return;
    }
    m_port = ntohs(address.sin_port);
}

TScriptServer::~TScriptServer() {
    // The thread may still be polling or accepting on the listener, so it ends before the
    // descriptor is closed.
    Join();
    if (m_listener >= 0)
        close(m_listener);
}

void TScriptServer::Serve(TScript script) {
    // A failed check may have left the last script's thread unjoined.
    Join();
    m_thread = std::thread([this, script = std::move(script)] {
        if (!WaitReadable(m_listener)) {
            Fail("no client connected");
            return;
        }
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            Fail(std::string("accept: ") + std::strerror(errno));
            return;
        }
        script(*this, fd);
        close(fd);
    });
}

void TScriptServer::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

std::string TScriptServer::Error() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void TScriptServer::Fail(const std::string& what) {
    std::lock_guard lock(m_mutex);
    // Later failures usually follow from the first, so only that one is kept.
    if (m_error.empty())
        m_error = what;
}

QByteArray TScriptServer::ReadExactly(int fd, int count) {
    QByteArray bytes(count, '\0');
    int got = 0;
    while (got < count) {
        if (!WaitReadable(fd)) {
            Fail("client sent nothing");
            return {};
        }
        const ssize_t n = recv(fd, bytes.data() + got, static_cast<size_t>(count - got), 0);
        if (n <= 0) {
            Fail("client closed after " + std::to_string(got) + " of " + std::to_string(count) +
                 " bytes");
            return {};
        }
        got += static_cast<int>(n);
    }
    return bytes;
}

QByteArray TScriptServer::ReadRequest(int fd) {
    const QByteArray header = ReadExactly(fd, 8);
    if (header.size() != 8)
        return {};
    quint32 length = 0;
    // Little-endian, header included: bytes 2C 01 00 00 give 300, leaving 292 to read. Without the
    // quint8 cast a byte of 0x80 or more would sign-extend and spoil the higher bytes.
    for (int i = 0; i < 4; ++i)
        length |= static_cast<quint32>(static_cast<quint8>(header[4 + i])) << (8 * i);
    if (length < 8 || length > 5000) {
        Fail("request length " + std::to_string(length));
        return {};
    }
    return header + ReadExactly(fd, static_cast<int>(length - 8));
}

void TScriptServer::Send(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the whole test program.
        const ssize_t n = send(fd, bytes.constData() + sent,
                               static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            Fail(std::string("send: ") + std::strerror(errno));
            return;
        }
        sent += n;
    }
}

void TScriptServer::WaitForClose(int fd) {
    char sink[4096];
    while (WaitReadable(fd)) {
        if (recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
    Fail("client did not close");
}

// The session is captured by reference and filled on the server's thread without a lock: it must
// outlive that thread and be read after Join.
TScriptServer::TScript AnswerSession(TScriptedSession& session) {
    return [&session](TScriptServer& server, int fd) {
        for (int n = 0; n < 3; ++n) {
            // n counts requests already answered: with CloseAfter 1 the first gets its reply, the
            // second is read and the connection closes unanswered.
            if (n == session.CloseAfter) {
                // Read first: a close with a request still unread is a
                // reset, which the client reports as such.
                server.ReadRequest(fd);
                return;
            }
            if (n == session.SilentAfter) {
                server.WaitForClose(fd);
                return;
            }
            const QByteArray request = server.ReadRequest(fd);
            if (request.isEmpty())
                return;
            session.Types << static_cast<quint8>(request[0]);
            session.Ids << static_cast<quint8>(request[1]);
            server.Send(fd,
                        session.Answer ? session.Answer(request) : session.Replies.Reply(request));
        }
        server.WaitForClose(fd);
    };
}
