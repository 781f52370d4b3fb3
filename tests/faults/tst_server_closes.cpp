#include <QtTest>

#include <memory>

#include "RunningProgram.h"
#include "ScriptServer.h"
#include "Waits.h"

namespace {

// The three requests of one "Get Details" click and the whole replies the
// server gives them.
constexpr int RequestTypes[3] = {11, 1, 3};
const char* const ReplyNames[3] = {"link speed", "server version", "encryption version"};

// Each reply has the type one above its request's: 11 is answered by 12, 1 by 2 and 3 by 4. The
// text literals spell out their terminator, so "v1" is a payload of three bytes.
QByteArray Reply(int index) {
    switch (index) {
    case 0:
        return MakePacket(12, 1, QByteArray::fromHex("efbeadde"));
    case 1:
        return MakePacket(2, 2, QByteArrayLiteral("v1\0"));
    default:
        return MakePacket(4, 3, QByteArrayLiteral("e1\0"));
    }
}

} // namespace

// The built program against a server that closes the connection after
// each possible number of bytes of each reply. One program serves every
// row: after each close it must still run and answer the next click.
class TestServerCloses : public QObject {
    Q_OBJECT
private slots:
    // The order matters: the server's port has to be known before the settings are written, and
    // the file closed, which flushes it, before the program starts.
    void initTestCase() {
        QVERIFY(m_copy.isValid());
        QVERIFY(m_server.Port() > 0);
        QFile ini(m_copy.path(QStringLiteral("Vantrel.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Server Settings]\r\nServer=127.0.0.1\r\nPort=%1\r\n"
                                 "ConnectTimeoutMS=5000\r\n")
                      .arg(m_server.Port())
                      .toLatin1());
        ini.close();
        QVERIFY(m_display.isValid());
        m_program = std::make_unique<TRunningProgram>(m_copy, m_display);
        QVERIFY(m_program->WaitForMainWindow());
        QTRY_COMPARE_WITH_TIMEOUT(m_program->Log().size(), 2, ProgramWaitMs);
        QVERIFY(m_program->OpenDebug());
    }

    void closeAfterBytes_data() {
        QTest::addColumn<int>("reply");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("errorBox");
        for (int reply = 0; reply < 3; ++reply) {
            const int size = static_cast<int>(Reply(reply).size());
            for (int bytes = 0; bytes <= size; ++bytes) {
                // Only a close after the last whole reply leaves no exchange
                // waiting for bytes.
                const bool errorBox = reply < 2 || bytes < size;
                // Even the full server version reply expects a box, since the third exchange still
                // to come finds the connection closed.
                QTest::addRow("%s reply, %d of %d bytes", ReplyNames[reply], bytes, size)
                    << reply << bytes << errorBox;
            }
        }
    }

    void closeAfterBytes() {
        QFETCH(int, reply);
        QFETCH(int, bytes);
        QFETCH(bool, errorBox);
        QVERIFY(m_program->Running());
        QVERIFY(!m_program->ErrorBoxShown());

        m_server.Serve([reply, bytes](TScriptServer& server, int fd) {
            for (int i = 0; i <= reply; ++i) {
                const QByteArray request = server.ReadRequest(fd);
                if (request.isEmpty())
                    return;
                if (static_cast<quint8>(request[0]) != RequestTypes[i]) {
                    server.Fail("request " + std::to_string(i) + " has the wrong type");
                    return;
                }
                server.Send(fd, i < reply ? Reply(i) : Reply(i).left(bytes));
            }
        });
        ++m_clicks;
        QVERIFY(m_program->ClickGetDetails());
        // The box comes only after the script has closed the connection, so
        // the server is joined first: without a box, what it saw says why.
        const bool boxShown = errorBox && m_program->WaitForErrorBox();
        m_server.Join();
        QCOMPARE(m_server.Error(), std::string());
        if (errorBox) {
            QVERIFY(boxShown);
            QVERIFY(m_program->CloseErrorBox());
        }
        QVERIFY(m_program->Running());
    }

    void cleanupTestCase() {
        if (!m_program)
            return;
        const QString connecting =
            QStringLiteral("Connecting to server 127.0.0.1 at port %1").arg(m_server.Port());
        QCOMPARE(m_program->Log().filter(connecting).size(), m_clicks);
        QVERIFY(m_program->CloseDebug());
        QCOMPARE(m_program->Close(), 0);
    }

private:
    ProgramCopy m_copy;
    XDisplay m_display;
    TScriptServer m_server;
    std::unique_ptr<TRunningProgram> m_program;
    int m_clicks = 0;
};

QTEST_GUILESS_MAIN(TestServerCloses)
#include "tst_server_closes.moc"
