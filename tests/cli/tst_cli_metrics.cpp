/*
 * Runs a private copy of the command-line program with its metrics command and checks the text it
 * emits. For each table row the main test sets up mock USB chips and a spawned server or a closed
 * port, runs the program once to standard output and once to a text file, and passes both texts to
 * promtool. A second table calls PrometheusLabelValue directly, so the escaping is pinned byte by
 * byte without a process in between. The last test makes writing the text file fail and checks
 * that the earlier content survives. The tests that run the program each build their own TCliCopy,
 * so no files carry over between them.
 */
#include "CliFixture.h"

#include <memory>

#include <QRegularExpression>
#include <QtTest>

#include "LoopbackSockets.h"
#include "Metrics.h"
#include "SpawnedServer.h"

// tagmark-cli metrics: the exposition text on standard output and in
// --textfile, checked by promtool, and a text file written whole or not at all.
class TestCliMetrics : public QObject {
    Q_OBJECT
private slots:
    void metricsPassPromtool_data() {
        QTest::addColumn<TDevices>("devices");
        QTest::addColumn<QStringList>("serverArgs"); // empty: no server
        QTest::addColumn<QStringList>("lines");      // each must be in the output
        QTest::newRow("three chips, live server")
            << TDevices::Three << QStringList{"--version-text", "ref 1.0"}
            << QStringList{"tagmark_chips 3", "tagmark_server_up 1",
                           "tagmark_chip_info{serial=\"ZX9R0001A\",description=\"K9R USB serial "
                           "converter\",socket=\"1-1\",port=\"/dev/ttyUSB0\"} 1",
                           "tagmark_server_info{version=\"ref 1.0\",encryption_version=\"none "
                           "1.0\"} 1"};
        // A control character is the text \xNN (its backslash escaped as
        // the format asks), a byte that is not UTF-8 U+FFFD.
        QTest::newRow("hostile device and server texts")
            << TDevices::Awkward
            << QStringList{"--version-text", "a\"b\\c\nd} 1\nfake_metric 2", "--encryption-text",
                           "\xff\xfe\"\r"}
            << QStringList{
                   "tagmark_chips 1",
                   "tagmark_chip_info{serial=\"a\\\\x09b\\\"c\\\\d\\\\x1b[2J\",description="
                   "\"caf\xc3\xa9 "
                   "\xef\xbf\xbd\\\\xc2\\\\x9b\xef\xbf\xbd end\",socket=\"1-1\",port=\"\"} 1",
                   "tagmark_server_info{version=\"a\\\"b\\\\c\\\\x0ad} 1\\\\x0afake_metric "
                   "2\",encryption_version=\"\xef\xbf\xbd\xef\xbf\xbd\\\"\\\\x0d\"} 1"};
        // ESC becomes two backslashes and x1b: one backslash belongs to the \xNN text, the other
        // is the format's escape for it, and the C++ literal doubles both again. The input literal
        // is split after \x9b because a hex escape swallows every hex digit that follows, and the
        // 2 would become part of it.
        QTest::newRow("server texts that set the terminal's title")
            << TDevices::None
            << QStringList{"--version-text", "\x1b]0;pwned\x07v1", "--encryption-text",
                           "\xc2\x9b"
                           "2J\x7f"}
            << QStringList{"tagmark_server_info{version=\"\\\\x1b]0;pwned\\\\x07v1\",encryption_"
                           "version=\"\\\\xc2\\\\x9b"
                           "2J\\\\x7f\"} 1"};
        // Both gauges are still printed, with the value 0, when there is nothing to report.
        QTest::newRow("no chip, no server")
            << TDevices::None << QStringList{}
            << QStringList{"tagmark_chips 0", "tagmark_server_up 0"};
    }
    void metricsPassPromtool() {
        QFETCH(TDevices, devices);
        QFETCH(QStringList, serverArgs);
        QFETCH(QStringList, lines);
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TMockUsb usb;
        QVERIFY(Attach(usb, devices));
        std::unique_ptr<TSpawnedServer> server;
        // The closed port is the default target, so a row without server arguments still gives
        // --server a valid address, and tagmark_server_up comes out as 0. A row with arguments
        // overwrites the port below.
        TClosedPort closed;
        int port = closed.Port();
        if (!serverArgs.isEmpty()) {
            server = std::make_unique<TSpawnedServer>(serverArgs);
            port = server->Port();
        }
        QVERIFY(port > 0);
        const QString textFile = cli.Path("tagmark.prom");
        // Standard output goes first, while the copy's folder holds no text file yet; the second
        // pass then creates it.
        for (bool toFile : {false, true}) {
            QStringList args{"metrics", "--server", QStringLiteral("127.0.0.1:%1").arg(port)};
            if (toFile)
                args << "--textfile" << textFile;
            const auto run = cli.Run(args);
            // A server that cannot be reached is a metric value here, not a failure, so the status
            // is 0 for the closed port too.
            QCOMPARE(run.Status, 0);
            QByteArray text = run.Out;
            // With --textfile nothing may go to standard output. From here on text holds the
            // file's content instead, and the same checks run on either source.
            if (toFile) {
                QCOMPARE(run.Out, QByteArray());
                QFile file(textFile);
                QVERIFY(file.open(QIODevice::ReadOnly));
                text = file.readAll();
                // Nothing left beside it but the file itself.
                QCOMPARE(
                    QDir(cli.Folder()).entryList({"*tagmark.prom*"}, QDir::Files | QDir::Hidden),
                    QStringList{"tagmark.prom"});
            }
            // Splitting into lines makes the search below compare whole lines: an expected line
            // that is only part of a longer one does not count.
            const QList<QByteArray> got = text.split('\n');
            // No control character raw but the line ends: C0, DEL, or C1 in UTF-8.
            static const QRegularExpression raw("[\\x00-\\x09\\x0b-\\x1f\\x7f-\\x9f]");
            // The text is decoded before matching, so the bytes c2 9b are found as U+009B, while
            // the bytes 9f 98 80 inside a four-byte character are not mistaken for C1 controls.
            // Percent encoding makes a raw control visible in the failure message.
            QVERIFY2(!raw.match(QString::fromUtf8(text)).hasMatch(),
                     qPrintable(QString::fromLatin1(text.toPercentEncoding(" {}=\",\n#_"))));
            for (const QString& line : lines)
                QVERIFY2(got.contains(line.toUtf8()), qPrintable(QString::fromUtf8(text)));
            QProcess promtool;
            promtool.start("promtool", {"check", "metrics"});
            QVERIFY2(promtool.waitForStarted(), "promtool (Debian prometheus) is missing");
            promtool.write(text);
            // promtool reads its standard input to the end; without this close it would go on
            // waiting for more and the test would time out.
            promtool.closeWriteChannel();
            QVERIFY(promtool.waitForFinished(ProgramWaitMs));
            QVERIFY2(promtool.exitCode() == 0,
                     qPrintable(promtool.readAllStandardError() + promtool.readAllStandardOutput() +
                                "\n" + QString::fromUtf8(text)));
        }
    }

    // A label value, byte by byte: the format's two escapes, each control
    // character as the text \xNN with its backslash doubled, U+FFFD for a
    // byte that is not UTF-8.
    void labelValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain") << QByteArray("ZX9R 1-1.5") << QByteArray("ZX9R 1-1.5");
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("a\\\"b\\\\c");
        QTest::newRow("a line end is a control character")
            << QByteArray("a\nb 1") << QByteArray("a\\\\x0ab 1");
        // The length is given because a QByteArray built from the pointer alone would end at the
        // leading NUL and be empty.
        QTest::newRow("NUL, tab, CR, ESC, DEL")
            << QByteArray("\0\t\r\x1b\x7f", 5) << QByteArray("\\\\x00\\\\x09\\\\x0d\\\\x1b\\\\x7f");
        QTest::newRow("C1 controls in UTF-8")
            << QByteArray("\xc2\x80\xc2\x9b\xc2\x9f")
            << QByteArray("\\\\xc2\\\\x80\\\\xc2\\\\x9b\\\\xc2\\\\x9f");
        // U+00A0 is the first code point after the C1 range, so this row pins the upper edge of
        // what is escaped.
        QTest::newRow("U+00A0 and beyond pass") << QByteArray("\xc2\xa0\xc3\xa9\xf0\x9f\x98\x80")
                                                << QByteArray("\xc2\xa0\xc3\xa9\xf0\x9f\x98\x80");
        // Each stray byte gets its own U+FFFD: e2 82 is the start of a three-byte sequence cut
        // short and gives two, so four bytes in give four out.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("\x9b\xff\xe2\x82")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("the text \\x1b itself") << QByteArray("\\x1b") << QByteArray("\\\\x1b");
    }
    void labelValue() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, value);
        // Both conversions carry the length along, so a NUL inside the text survives them.
        QCOMPARE(QByteArray::fromStdString(PrometheusLabelValue(text.toStdString())), value);
    }

    void metricsTextFileIsWholeOrUntouched() {
        TCliCopy cli;
        QVERIFY(cli.IsValid());
        TClosedPort closed;
        const QString textFile = cli.Path("tagmark.prom");
        QFile old(textFile);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("tagmark_server_up 1\n");
        // The content has to be on disk before the program runs, and the same object is opened
        // again for reading afterwards.
        old.close();
        // A file-size limit makes the write fail half way, as a full disk
        // would; the old file stays as it was and no temporary file is left.
        QProcess shell;
        // Ignoring XFSZ carries over the exec, so a write past the limit returns an error instead
        // of killing the program. The words after the script become $0, $1 and $2, which keeps the
        // paths out of the shell's quoting. The limit holds for every file the process writes,
        // hence --no-log.
        shell.start("/bin/sh", {"-c",
                                "trap '' XFSZ; ulimit -f 1; exec \"$0\" metrics --no-log "
                                "--server 127.0.0.1:$1 --textfile \"$2\"",
                                cli.Path("tagmark-cli"), QString::number(closed.Port()), textFile});
        const TProcessRun limited = FinishRun(shell);
        QCOMPARE(limited.Status, 15);
        QVERIFY2(limited.ErrText().contains("File too large"), qPrintable(limited.ErrText()));
        // Opening by name again reads whatever file now stands there, so a half-written
        // replacement would be noticed as well.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("tagmark_server_up 1\n"));
        // The wildcards on both sides and QDir::Hidden also catch a leftover whose name adds a
        // leading dot or a suffix.
        QCOMPARE(QDir(cli.Folder()).entryList({"*tagmark.prom*"}, QDir::Files | QDir::Hidden),
                 QStringList{"tagmark.prom"});
        // A folder that is not there: the same status, nothing written.
        const auto missing = cli.Run({"metrics", "--no-log", "--server",
                                      QStringLiteral("127.0.0.1:%1").arg(closed.Port()),
                                      "--textfile", cli.Path("missing/tagmark.prom")});
        QCOMPARE(missing.Status, 15);
    }
};

QTEST_GUILESS_MAIN(TestCliMetrics)
#include "tst_cli_metrics.moc"
