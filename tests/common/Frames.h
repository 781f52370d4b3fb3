#pragma once

#include <QByteArray>

// The wire form of one packet, built independently of net/: type, identifier,
// two zero bytes and the length (header and payload) little-endian.
inline QByteArray MakeHeader(int type, int id, quint32 length) {
    QByteArray header;
    header.append(static_cast<char>(type));
    header.append(static_cast<char>(id));
    header.append(2, '\0');
    for (int i = 0; i < 4; ++i)
        header.append(static_cast<char>(length >> (8 * i)));
    return header;
}

inline QByteArray MakePacket(int type, int id, const QByteArray& payload) {
    return MakeHeader(type, id, static_cast<quint32>(8 + payload.size())) + payload;
}
