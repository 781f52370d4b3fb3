#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QtTest>

#include "server/LineLog.h"

namespace {

// Everything the pipe gives until the log has nothing left to write.
QStringList ReadUntilFlushed(int fd, TLineLog& log) {
    QByteArray text;
    char buffer[4096];
    for (int idle = 0; idle < 3;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, n);
            idle = 0;
        } else if (log.Flush(std::chrono::milliseconds(0))) {
            ++idle;
        }
    }
    return QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestLineLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    void dropsWhatAStuckOutputCannotTakeAndSaysSo() {
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        QVERIFY(::fcntl(fds[1], F_SETPIPE_SZ, 4096) > 0);
        // Full before the log starts: it waits at its first line. Left
        // non-blocking, as an output opened by someone else may be.
        QCOMPARE(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        while (::write(fds[1], "filler\n", 7) == 7) {
        }
        TLineLog log(fds[1], 1024);
        // Nobody reads: the writes return all the same.
        const int count = 2000;
        for (int i = 0; i < count; ++i)
            log.Write("line " + std::to_string(i));
        QVERIFY(!log.Flush(std::chrono::milliseconds(50)));

        QStringList lines =
            ReadUntilFlushed(fds[0], log).filter(QRegularExpression("^(?!filler$)"));
        log.Write("after");
        QVERIFY(log.Flush(std::chrono::seconds(10)));
        lines += ReadUntilFlushed(fds[0], log);

        // In order, every line there or counted where it went missing.
        int next = 0;
        int dropped = 0;
        const QRegularExpression note(QStringLiteral(R"(^dropped (\d+) log lines$)"));
        for (const QString& line : lines.mid(0, lines.size() - 1)) {
            if (const auto match = note.match(line); match.hasMatch()) {
                dropped += match.captured(1).toInt();
                next += match.captured(1).toInt();
            } else {
                QCOMPARE(line, QString("line %1").arg(next++));
            }
        }
        QVERIFY(dropped > 0);
        QCOMPARE(next, count);
        QCOMPARE(lines.last(), QString("after"));
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void goesOnWhenTheReaderHasGone() {
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        ::close(fds[0]);
        TLineLog log(fds[1]);
        for (int i = 0; i < 100; ++i)
            log.Write("nobody reads this");
        QVERIFY(log.Flush(std::chrono::seconds(10)));
        ::close(fds[1]);
    }
};

QTEST_GUILESS_MAIN(TestLineLog)
#include "tst_linelog.moc"
