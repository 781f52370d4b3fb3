#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>
#include <QList>

#include "Frames.h"
#include "ScriptedReplies.h"

// A one-connection server on 127.0.0.1 and an ephemeral port, run on a
// thread of its own while the client under test blocks the main thread. The
// script gets the accepted socket; when it returns, the socket is closed.
// Every wait is bounded, so a failing test cannot hang.
class TScriptServer {
public:
    using TScript = std::function<void(TScriptServer& server, int fd)>;

    TScriptServer();
    ~TScriptServer();
    TScriptServer(const TScriptServer&) = delete;
    TScriptServer& operator=(const TScriptServer&) = delete;

    int Port() const { return m_port; }
    void Serve(TScript script);
    void Join();

    // What went wrong on the server's side; empty when nothing did.
    std::string Error();

    // For scripts: they record a failure and return an empty result.
    QByteArray ReadExactly(int fd, int count);
    QByteArray ReadRequest(int fd);
    void Send(int fd, const QByteArray& bytes);
    void WaitForClose(int fd);
    void Fail(const std::string& what);

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_error;
};

// One Get Details session of a scripted server: it reads up to three
// requests, records their types and identifiers, answers each as Replies
// says and then waits for the client to close. A faulty one closes, or falls
// silent until the client closes, after answering some of them.
struct TScriptedSession {
    TScriptedReplies Replies;
    int CloseAfter = -1;  // requests answered before the server reads one more and closes
    int SilentAfter = -1; // requests answered before the server stops answering
    // When set, what the server sends for each request (nothing when empty)
    // instead of Replies' answer.
    std::function<QByteArray(const QByteArray& request)> Answer;
    QList<int> Types;
    QList<int> Ids;
};

// The script of a session, which must outlive it.
TScriptServer::TScript AnswerSession(TScriptedSession& session);
