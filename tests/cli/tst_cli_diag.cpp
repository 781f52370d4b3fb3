/*
 * Drives the command through a table of command lines and then checks separately that its JSON
 * survives a real parser. A row in commandLines_data() gives the arguments, the simulated devices,
 * the kind of server, the content of Vantrel.ini, the exit status, patterns for standard output
 * and standard error, and the log lines. CheckCommandLine() from the fixture takes the row from
 * there. The statuses tell the stages apart: 2 for a bad command line, 4 for the name lookup, 5
 * for a connect time-out, 6 for a failed connect, 7 for a broken or silent exchange and 8 for a
 * wrong reply.
 */
#include "CliFixture.h"

#include <initializer_list>
#include <tuple>
#include <utility>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include "SpawnedServer.h"

// tagmark-cli diag against the reference server and the loopback script
// server: the details, the server options and Vantrel.ini, each failure
// with its own status, and --json.
class TestCliDiag : public QObject {
    Q_OBJECT
private slots:
    void commandLines_data() {
        // The fixture defines the columns, so a row must stream its values in that order:
        // arguments, devices, server, ini text, status, output, errors, log.
        AddCommandLineColumns();

        const auto none = TDevices::None;
        const auto noServer = TServer::None;
        // Outputs are regular expressions, so literal dots and brackets need a doubled backslash
        // in the source. The link speed is matched as \d+ because it differs from run to run,
        // while %1 and %2 take the two version patterns.
        const QString details = "Link Speed: \\d+\\nServer Version: %1\\nEncryption Version: %2\\n";
        const QString diagLog = "Connecting to server 127.0.0.1 at port %PORT%";

        // diag against the reference server.
        QTest::newRow("diag: reference server")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::Reference << "" << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // Server options must work ahead of the command word too. The pattern also fixes the order
        // and indentation of the JSON fields, which a parsed comparison would not notice.
        QTest::newRow("diag: server options before the command")
            << QStringList{"--server", "127.0.0.1", "--port=%PORT%", "diag", "--json"} << none
            << TServer::Reference << "" << 0
            << "\\{\\n  \"linkSpeedMs\": \\d+,\\n  \"serverVersion\": \"cli 1\\.0\",\\n"
               "  \"encryptionVersion\": \"none 1\\.0\"\\n\\}\\n"
            << ""
            << QStringList{"tagmark-cli --server 127.0.0.1 --port=%PORT% diag --json", diagLog};
        QTest::newRow("diag: --server HOST:PORT")
            << QStringList{"diag", "--server", "127.0.0.1:%PORT%"} << none << TServer::Reference
            << "" << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server 127.0.0.1:%PORT%", diagLog};
        // Host and port in the ini text both differ from the option, so the row passes only if the
        // option replaces both.
        QTest::newRow("diag: --server HOST:PORT overrides Vantrel.ini")
            << QStringList{"diag", "--server=127.0.0.1:%PORT%"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.2\r\nPort=1\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --server=127.0.0.1:%PORT%", diagLog};
        QTest::newRow("diag: settings from Vantrel.ini")
            << QStringList{"diag"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.1\r\nPort=%PORT%\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag", diagLog};
        // Settings are merged one by one: --port beats the ini's port 1, while the host is not on
        // the command line and comes from the ini.
        QTest::newRow("diag: an option overrides Vantrel.ini")
            << QStringList{"diag", "--port=%PORT%"} << none << TServer::Reference
            << "[Server Settings]\r\nServer=127.0.0.1\r\nPort=1\r\n"
            << 0 << details.arg("cli 1\\.0", "none 1\\.0") << ""
            << QStringList{"tagmark-cli diag --port=%PORT%", diagLog};

        // --server's IPv6 forms, to a port of the IPv6 loopback that nothing
        // listens on: what is tried shows in the log.
        for (const auto& [name, args] : std::initializer_list<std::pair<const char*, QStringList>>{
                 {"diag: --server [IPv6]:PORT", {"diag", "--server", "[::1]:1"}},
                 {"diag: --server [IPv6]", {"diag", "--server", "[::1]", "--port", "1"}},
                 {"diag: --server with a bare IPv6 address", {"diag", "--port=1", "--server=::1"}},
             }) {
            // The error message puts the brackets back around the address, [::1]:1, while the log
            // shows it bare. The reason is left open as .+ because a machine without IPv6 can fail
            // differently from one that refuses the connection.
            QTest::newRow(name) << args << none << noServer << "" << 6 << ""
                                << ConnectFailed + "\\ntagmark-cli: cannot connect to "
                                                   "\\[::1\\]:1: .+\\n"
                                << QStringList{"tagmark-cli " + args.join(' '),
                                               "Connecting to server ::1 at port 1", ConnectFailed};
        }
        for (const auto& [name, args, error] :
             std::initializer_list<std::tuple<const char*, QStringList, QString>>{
                 {"diag: a port in --server and by --port",
                  {"diag", "--server", "127.0.0.1:1", "--port", "2"},
                  "the port is given twice: in --server and by --port"},
                 {"diag: --port before --server HOST:PORT",
                  {"--port", "2", "diag", "--server=127.0.0.1:1"},
                  "the port is given twice: in --server and by --port"},
                 {"diag: --server HOST: without its port",
                  {"diag", "--server", "127.0.0.1:"},
                  "--server needs a port from 1 to 65535 after the colon, not \"\""},
                 {"diag: --server HOST:0",
                  {"diag", "--server", "127.0.0.1:0"},
                  "--server needs a port from 1 to 65535 after the colon, not \"0\""},
                 {"diag: --server :PORT",
                  {"diag", "--server", ":5000"},
                  "--server needs a host name"},
                 {"diag: --server [IPv6 unclosed",
                  {"diag", "--server", "[::1:5000"},
                  "--server needs \\[IPv6\\] or \\[IPv6\\]:PORT, not \"\\[::1:5000\""},
                 {"diag: --server [IPv6]junk",
                  {"diag", "--server", "[::1]5000"},
                  "--server needs \\[IPv6\\] or \\[IPv6\\]:PORT, not \"\\[::1\\]5000\""},
             }) {
            // The error text goes into the pattern unescaped, so entries that contain brackets
            // must escape them themselves.
            QTest::newRow(name) << args << none << noServer << "" << 2 << ""
                                << "tagmark-cli: " + error + "\\nTry \"tagmark-cli --help\"\\.\\n"
                                << QStringList{};
        }

        // diag's failures, each with the error box's text and its own status.
        QTest::newRow("diag: host name cannot be resolved")
            << QStringList{"diag", "--server", LongLabel, "--port", "5000"} << none << noServer
            << "" << 4 << ""
            << LookupFailed + "\\ntagmark-cli: cannot look up " + LongLabel + ": .+\\n"
            << QStringList{"tagmark-cli diag --server " + LongLabel + " --port 5000",
                           "Connecting to server " + LongLabel + " at port 5000", LookupFailed};
        // The limit of 300 ms stands in the arguments, in the error pattern and in the logged
        // command line; change all three together. ConnectTimedOut is escaped for the error
        // pattern but not for the log, whose lines are given as plain text.
        QTest::newRow("diag: connect times out")
            << QStringList{"diag",   "--server",          "127.0.0.1", "--port",
                           "%PORT%", "--connect-timeout", "300"}
            << none << TServer::Full << "" << 5 << ""
            << QRegularExpression::escape(ConnectTimedOut) +
                   "\\ntagmark-cli: cannot connect to 127\\.0\\.0\\.1:%PORT%: "
                   "no connection within 300 ms\\n"
            << QStringList{
                   "tagmark-cli diag --server 127.0.0.1 --port %PORT% --connect-timeout 300",
                   diagLog, ConnectTimedOut};
        QTest::newRow("diag: connection refused")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::Closed << "" << 6 << ""
            << ConnectFailed +
                   "\\ntagmark-cli: cannot connect to 127\\.0\\.0\\.1:%PORT%: Connection refused\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog,
                           ConnectFailed};
        // Status 7, not 6: the connection was made and broke later. The pattern asks for little
        // more than the word "closed", so the rest of the message may vary.
        QTest::newRow("diag: server closes during an exchange")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::CloseAfterFirst << "" << 7 << ""
            << ".*[Cc]losed.*\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // The same status as a connection closed midway, since here too the connect succeeded. A
        // connect time-out has status 5.
        QTest::newRow("diag: reply times out")
            << QStringList{"diag",   "--server",       "127.0.0.1", "--port",
                           "%PORT%", "--read-timeout", "300"}
            << none << TServer::Silent << "" << 7 << ""
            << ".*timed out.*\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT% --read-timeout 300",
                           diagLog};
        // One bad reply does not end the run: the server version stays blank, the encryption
        // version is still fetched and printed, and the status is 8.
        QTest::newRow("diag: wrong identifier")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::WrongId << "" << 8 << details.arg("", "AES 1\\.1")
            << "Packet ID mismatch\\n"
            << QStringList{};
        // 4294967295 is the largest unsigned 32-bit value. Read as a signed number it would be -1
        // and slip under the cap of 5000, so the message must show it in full.
        const QString longReply = "tagmark-cli: a reply of type 12 announced 4294967295 bytes, "
                                  "above the cap of 5000; the bytes beyond the cap were left "
                                  "unread\\n";
        // Here the two later replies are of the wrong type as well, and it is these that go with
        // status 8; the next row has the same oversized reply alone and ends with 0.
        QTest::newRow("diag: a reply announcing 0xFFFFFFFF bytes")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%"} << none
            << TServer::LongReply << "" << 8 << details.arg("", "")
            << longReply + "Reply of the wrong type to the server version request\\n"
                           "Reply of the wrong type to the encryption version request\\n"
            << QStringList{"tagmark-cli diag --server 127.0.0.1 --port %PORT%", diagLog};
        // Four backslashes in the source match one in the output, so \x07 is expected as visible
        // text. The byte 9b is escaped both alone and as c2 9b, its UTF-8 form, since either can
        // act as a terminal control.
        QTest::newRow("diag: a reply announcing 0xFFFFFFFF bytes, the rest answered")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::LongReplyOnly << "" << 0
            << details.arg("script 2\\.0\\\\x07\\\\x9b\\\\xc2\\\\x9b", "AES 1\\.1") << longReply
            << QStringList{};
        // The version reply is good and still printed; only the encryption version stays blank.
        QTest::newRow("diag: wrong reply type; server text escaped")
            << QStringList{"diag", "--server", "127.0.0.1", "--port", "%PORT%", "--no-log"} << none
            << TServer::WrongType << "" << 8
            << details.arg("script 2\\.0\\\\x07\\\\x9b\\\\xc2\\\\x9b", "")
            << "Reply of the wrong type to the encryption version request\\n"
            << QStringList{};
    }
    // Qt Test pairs this slot with commandLines_data() by name and calls it once for each row.
    void commandLines() { CheckCommandLine(); }

    void diagJsonParsesBack() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        // The texts hold what JSON has to escape: quotes, a tab and a final backslash, which
        // unescaped would swallow the closing quote of its string.
        TSpawnedServer server({"--version-text", "json \"1\"\\", "--encryption-text", "AES\t2"});
        // Checked first, so that a server that did not come up fails here and not as a puzzling
        // exit status.
        QVERIFY(server.Port() > 0);
        const auto run = cli.Run(
            {"diag", "--json", "--server", "127.0.0.1", "--port", QString::number(server.Port())});
        QCOMPARE(run.Status, 0);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(run.Out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject returns its keys sorted, so this compares which fields exist, not the order
        // they were printed in.
        QCOMPARE(object.keys(), (QStringList{"encryptionVersion", "linkSpeedMs", "serverVersion"}));
        QVERIFY(object["linkSpeedMs"].isDouble());
        QVERIFY(object["linkSpeedMs"].toDouble() >= 0);
        QCOMPARE(object["serverVersion"].toString(), QStringLiteral("json \"1\"\\"));
        QCOMPARE(object["encryptionVersion"].toString(), QStringLiteral("AES\t2"));
        QCOMPARE(run.Err, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCliDiag)
#include "tst_cli_diag.moc"
