#pragma once

#include <QByteArray>

#include "Frames.h"

// How the scripted server answers the requests of Get Details: the
// link-speed ping (11) with its payload echoed in a 12, the server version
// (1) and the encryption version (3) with their texts in a 2 and a 4, each
// with the request's identifier. A case may answer one request type with the
// next identifier and one with a reply of another type.
struct TScriptedReplies {
    QByteArray ServerVersion = "Server 4.7";
    QByteArray EncryptionVersion = "Crypt 2";
    int WrongIdFor = -1;   // request type answered with a wrong identifier
    int WrongTypeFor = -1; // request type answered with WrongType
    int WrongType = 7;     // the answer of no request

    QByteArray Reply(const QByteArray& request) const {
        const int type = static_cast<quint8>(request[0]);
        int id = static_cast<quint8>(request[1]);
        const QByteArray payload =
            type == 11 ? request.mid(8) : (type == 1 ? ServerVersion : EncryptionVersion) + '\0';
        const int replyType = type == WrongTypeFor ? WrongType : type + 1;
        if (type == WrongIdFor)
            id += 1;
        return MakePacket(replyType, id, payload);
    }
};
