#include "net/TcpClient.h"

#include <string>

#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

const char* const ClosedGracefully = "Connection Closed Gracefully.";

int WaitLimit(int ms) {
    return ms > 0 ? ms : -1;
}

} // namespace

TTcpClient::TTcpClient() : m_socket(std::make_unique<QTcpSocket>()) {
    // Never route the server link through a proxy from the environment.
    m_socket->setProxy(QNetworkProxy::NoProxy);
}

TTcpClient::~TTcpClient() = default;

bool TTcpClient::Connected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TTcpClient::Connect(int timeoutMs) {
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        throw TConnectError("Already connected.");
    // QTcpSocket takes a 16-bit port; anything outside would silently wrap.
    if (Port < 1 || Port > 65535)
        throw TConnectError("Invalid port number " + std::to_string(Port) + ".");

    // With a name, waitForConnected resolves it synchronously first.
    m_socket->connectToHost(QString::fromLocal8Bit(Host.c_str()), static_cast<quint16>(Port));
    if (m_socket->waitForConnected(WaitLimit(timeoutMs)))
        return;

    const QAbstractSocket::SocketError error = m_socket->error();
    const std::string text = m_socket->errorString().toLocal8Bit().toStdString();
    m_socket->abort();
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        throw THostLookupError(text);
    case QAbstractSocket::SocketTimeoutError:
        throw TConnectTimeoutError("Connect timed out.");
    case QAbstractSocket::RemoteHostClosedError:
        throw TConnectionClosedError(ClosedGracefully);
    default:
        throw TConnectError(text);
    }
}

void TTcpClient::WriteBuffer(const std::uint8_t* data, std::size_t count) {
    if (count == 0)
        return;
    if (!Connected())
        throw TWriteError("Not connected.");
    const auto size = static_cast<qint64>(count);
    if (m_socket->write(reinterpret_cast<const char*>(data), size) != size) {
        const std::string text = m_socket->errorString().toLocal8Bit().toStdString();
        m_socket->abort();
        throw TWriteError(text);
    }
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(-1)) {
            // While it waits the socket may see the peer's close first.
            const bool closed = m_socket->error() == QAbstractSocket::RemoteHostClosedError;
            const std::string text = m_socket->errorString().toLocal8Bit().toStdString();
            m_socket->abort();
            if (closed)
                throw TConnectionClosedError(ClosedGracefully);
            throw TWriteError(text);
        }
    }
}

void TTcpClient::ReadBuffer(std::uint8_t* data, int count) {
    if (count <= 0)
        return;
    const auto wanted = static_cast<qint64>(count);
    qint64 got = 0;
    while (got < wanted) {
        // Bytes that arrived before a close are still delivered.
        if (m_socket->bytesAvailable() > 0) {
            const qint64 n = m_socket->read(reinterpret_cast<char*>(data) + got, wanted - got);
            if (n > 0) {
                got += n;
                continue;
            }
        }
        // The socket may report the peer's close as an error while it still
        // counts itself connected.
        if (!Connected() || m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
            m_socket->abort();
            throw TConnectionClosedError(ClosedGracefully);
        }
        if (m_socket->waitForReadyRead(WaitLimit(ReadTimeout)) || !Connected())
            continue;
        if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
            throw TReadTimeoutError("Read timed out");
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
            continue;
        const std::string text = m_socket->errorString().toLocal8Bit().toStdString();
        m_socket->abort();
        throw TNetError(text);
    }
}

void TTcpClient::Disconnect() {
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}
