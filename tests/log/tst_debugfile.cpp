/*
 * Checks the log writer from outside: a test calls WriteLogLine(), then reads the bytes back from
 * the file or pipe, or catches the TInOutError and looks at its text. The target is the global
 * LogFilePath, which the failure and FIFO tests point elsewhere, so init() resets the temporary
 * log before each test and data row. Calls that could block for long run on a second thread with a
 * 60 second limit, and a test that hits the limit frees the writer before it fails.
 */
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QtTest>

#include "TempLog.h"
#include "log/DebugFile.h"

class TestDebugFile : public QObject {
    Q_OBJECT
private slots:
    // The tests below compare system error texts such as "Is a directory", which follow the
    // locale. The Qt application object takes the locale from the environment, so it is set to C
    // here, after that object exists.
    void initTestCase() { std::setlocale(LC_ALL, "C"); }
    void init() { QVERIFY(m_log.Reset()); }

    void timestampFormat_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("expected");
        QTest::newRow("midnight leaves the time out") << 0 << 0 << 0 << "12/20/26";
        QTest::newRow("one second past midnight") << 0 << 0 << 1 << "12/20/26 00:00:01";
        QTest::newRow("one minute past midnight") << 0 << 1 << 0 << "12/20/26 00:01:00";
        QTest::newRow("afternoon") << 15 << 4 << 59 << "12/20/26 15:04:59";
    }
    void timestampFormat() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(QString, expected);
        // tm counts years from 1900 and months from 0, so 126 and 11 are December 2026. The time
        // is dropped only when hour, minute and second are all 0; one second past midnight brings
        // it back in full.
        std::tm when{};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 20;
        when.tm_hour = hour;
        when.tm_min = minute;
        when.tm_sec = second;
        QCOMPARE(QString::fromStdString(FormatTimestamp(when)), expected);
    }

    void firstLineCreatesFile() {
        WriteLogLine("first");
        QFile file(m_log.Path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.endsWith(" first\r\n"), bytes.constData());
        QCOMPARE(bytes.count('\n'), 1);
        QCOMPARE(m_log.Messages(), QStringList{"first"});
    }

    void laterLinesAppend() {
        {
            // The block closes the file, which flushes the older line before WriteLogLine()
            // appends to it.
            QFile file(m_log.Path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("12/19/26 10:00:00 an older session\r\n");
        }
        WriteLogLine("second");
        WriteLogLine("");
        WriteLogLine("third");
        QCOMPARE(m_log.Messages(), (QStringList{"an older session", "second", "", "third"}));
    }

    // Lines short and long, either side of what is put together on the
    // stack, each written whole with its stamp and line end.
    void everyLengthIsWrittenWhole_data() {
        QTest::addColumn<int>("length");
        // Stamp, space and line end add 17 + 1 + 2 = 20 bytes, so a message of 492 makes a line of
        // exactly 512. The lengths near it fall on both sides of that, and 511 to 513 do the same
        // for the message alone.
        for (const int length : {1, 200, 480, 490, 491, 492, 493, 494, 495, 500, 511, 512, 513, 5000})
            QTest::addRow("%d", length) << length;
    }
    void everyLengthIsWrittenWhole() {
        QFETCH(int, length);
        std::string message;
        for (int i = 0; i < length; ++i)
            message.push_back(static_cast<char>('a' + i % 26));
        WriteLogLine(message);
        WriteLogLine("after");
        QFile file(m_log.Path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> lines = bytes.split('\n');
        // Two lines split at \n into three pieces, the last of them empty; each line keeps its \r.
        QCOMPARE(lines.size(), 3);
        const QByteArray expected = QByteArray::fromStdString(FormatTimestamp() + " " + message) + "\r";
        // The second may have turned between the line and the check.
        QCOMPARE(lines[0].size(), expected.size());
        QVERIFY(lines[0].endsWith(QByteArray::fromStdString(" " + message + "\r")));
        QVERIFY(lines[1].endsWith(" after\r"));
        QCOMPARE(m_log.Messages(), (QStringList{QString::fromStdString(message), "after"}));
    }

    void emptyMessageIsStampAndBlank() {
        WriteLogLine("");
        QFile file(m_log.Path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray line = file.readAll();
        // The time group is optional because a line written at exactly midnight is stamped with
        // the date alone. The blank after the stamp stays even with no message.
        QVERIFY(QRegularExpression(QStringLiteral(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? \r\n$)"))
                    .match(QString::fromLatin1(line))
                    .hasMatch());
    }

    void unwritableLogThrows_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("makeFolder");
        QTest::addColumn<QString>("systemMessage");
        QTest::newRow("a folder where the file would be")
            << "LogFile.txt" << true << "Is a directory";
        QTest::newRow("a path under a missing folder")
            << "missing/LogFile.txt" << false << "No such file or directory";
    }
    void unwritableLogThrows() {
        QFETCH(QString, relative);
        QFETCH(bool, makeFolder);
        QFETCH(QString, systemMessage);
        const QString path = m_log.FilePath(relative);
        if (makeFolder)
            QVERIFY(QDir().mkpath(path));
        LogFilePath = path.toStdString();
        try {
            WriteLogLine("lost");
            QFAIL("no error raised");
        } catch (const TInOutError& e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.contains(systemMessage), qPrintable(text));
            QVERIFY2(text.contains(path), qPrintable(text));
        }
        if (makeFolder)
            QVERIFY(QDir(path).removeRecursively());
    }

    // A FIFO in the log's place must not hold the program: with nobody
    // reading it the line fails at once, like any unwritable log.
    void fifoWithoutReaderThrows() {
        const QByteArray path = m_log.FilePath(QStringLiteral("fifo.txt")).toLocal8Bit();
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        LogFilePath = path.toStdString();
        // Writing on a second thread keeps this one free to notice a block. The exception is
        // turned into text there, and an empty string stands for a line that went through.
        auto writing = std::async(std::launch::async, [] {
            try {
                WriteLogLine("lost");
                return QString();
            } catch (const TInOutError& e) {
                return QString::fromLocal8Bit(e.what());
            }
        });
        if (writing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Open the other end so the blocked write can finish and the test end.
            const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
            // The future of std::async waits for its thread when destroyed, so leaving with the
            // write still blocked would hang. The reader stays open until the write has ended.
            writing.wait();
            ::close(reader);
            QFAIL("the log line waited for a reader of the FIFO");
        }
        const QString error = writing.get();
        // ENXIO is the error of a non-blocking open for writing on a FIFO that has no reader.
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENXIO))), qPrintable(error));
        QVERIFY2(error.contains(QString::fromLocal8Bit(path)), qPrintable(error));
    }

    // A reader that holds the FIFO open and never reads: the line waits a
    // bounded time for room, then fails as an unwritable log would. A reader
    // that does read within that time gets the whole line.
    void fifoWithStuckReader_data() {
        QTest::addColumn<bool>("fillFirst");
        QTest::addColumn<int>("messageSize");
        QTest::addColumn<bool>("readerReads");
        QTest::newRow("pipe already full") << true << 10 << false;
        QTest::newRow("line longer than the pipe") << false << 16 * 1024 << false;
        QTest::newRow("line longer than the pipe, read late")
            << false << 16 * 1024 << true;
    }
    void fifoWithStuckReader() {
        QFETCH(bool, fillFirst);
        QFETCH(int, messageSize);
        QFETCH(bool, readerReads);
        const QByteArray path = m_log.FilePath(QStringLiteral("stuck-fifo.txt")).toLocal8Bit();
        ::unlink(path.constData());
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        // With 4096 bytes of room, the 16384-byte message is four times what the pipe can hold, so
        // the writer has to wait partway through it.
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);
        QByteArray held;
        if (fillFirst) {
            const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(filler >= 0);
            const QByteArray block(512, 'f');
            // Blocks of 512 go in whole or not at all, and the non-blocking write returns -1 once
            // no more fit: a pipe of 4096 takes eight. Closing the filler leaves the bytes in the
            // pipe, because the reader is still open.
            while (::write(filler, block.constData(), block.size()) > 0)
                held += block;
            ::close(filler);
        }
        LogFilePath = path.toStdString();
        const std::string message(static_cast<std::size_t>(messageSize), 'm');
        auto writing = std::async(std::launch::async, [&message] {
            try {
                WriteLogLine(message);
                return QString();
            } catch (const TInOutError& e) {
                return QString::fromLocal8Bit(e.what());
            }
        });
        // The reader does not block, so the loop ends on -1 when the pipe is empty and on 0 when
        // no writer is left.
        const auto Drain = [reader] {
            QByteArray bytes;
            char buffer[4096];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, n);
            return bytes;
        };
        QByteArray got;
        if (readerReads) {
            // The pause lets the writer fill the pipe and start waiting, so the row tries a late
            // reader and not a ready one.
            QTest::qWait(300);
            while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                got += Drain();
            // Bytes written between the last read and the end of the write are still in the pipe.
            got += Drain();
        } else if (writing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Read, so the blocked write can finish and the test end.
            while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                Drain();
            ::close(reader);
            QFAIL("the log line waited for ever for the FIFO's reader");
        }
        ::close(reader);
        const QString error = writing.get();
        if (readerReads) {
            QCOMPARE(error, QString());
            QVERIFY(got.endsWith(QByteArray::fromStdString(" " + message + "\r\n")));
        } else {
            // EAGAIN is the error of a non-blocking write that finds no room; the bounded wait
            // ends in it.
            QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EAGAIN))),
                     qPrintable(error));
            QVERIFY2(error.startsWith("Cannot write " + QString::fromLocal8Bit(path)),
                     qPrintable(error));
        }
    }

    // With a reader, a FIFO is a log like any other.
    void fifoWithReaderGetsTheLine() {
        const QByteArray path = m_log.FilePath(QStringLiteral("read-fifo.txt")).toLocal8Bit();
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        LogFilePath = path.toStdString();
        // One thread is enough here: the line is at most 36 bytes, so the pipe holds it until the
        // read below.
        WriteLogLine("through the pipe");
        char bytes[256];
        const ssize_t n = ::read(reader, bytes, sizeof bytes);
        ::close(reader);
        QVERIFY(n > 0);
        QVERIFY(QByteArray(bytes, n).endsWith(" through the pipe\r\n"));
    }

private:
    TTempLog m_log;
};

QTEST_GUILESS_MAIN(TestDebugFile)
#include "tst_debugfile.moc"
