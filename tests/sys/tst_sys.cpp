#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sys/ExecutableFolder.h"
#include "sys/RegularFile.h"
#include "sys/Text.h"

class TestSys : public QObject {
    Q_OBJECT
private slots:
    void executableFolderHasNoTrailingSeparator() {
        const QString folder = QString::fromStdString(ExecutableFolder());
        QCOMPARE(folder, QCoreApplication::applicationDirPath());
    }

    void trim_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blanks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both ends") << "  a b\t"
                                   << " \t"
                                   << "a b";
        QTest::newRow("only blanks") << " \t "
                                     << " \t"
                                     << "";
        QTest::newRow("empty") << ""
                               << " \t"
                               << "";
        QTest::newRow("inner kept") << "a  b"
                                    << " "
                                    << "a  b";
        QTest::newRow("other set") << "\r x \r"
                                   << "\r"
                                   << " x ";
    }
    void trim() {
        QFETCH(QString, text);
        QFETCH(QString, blanks);
        QFETCH(QString, expected);
        const std::string t = text.toStdString();
        const std::string b = blanks.toStdString();
        QCOMPARE(QString::fromStdString(std::string(Trim(t, b))), expected);
    }

    void parseNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("value");
        QTest::newRow("decimal") << "65535" << 10 << true << quint64(65535);
        QTest::newRow("hex either case") << "fFf0" << 16 << true << quint64(0xfff0);
        QTest::newRow("empty") << "" << 10 << false << quint64(0);
        QTest::newRow("sign") << "+1" << 10 << false << quint64(0);
        QTest::newRow("minus") << "-1" << 10 << false << quint64(0);
        QTest::newRow("trailing") << "12x" << 10 << false << quint64(0);
        QTest::newRow("blank") << " 1" << 10 << false << quint64(0);
        QTest::newRow("overflow") << "65536" << 10 << false << quint64(0);
    }
    void parseNumber() {
        QFETCH(QString, text);
        QFETCH(int, base);
        QFETCH(bool, valid);
        QFETCH(quint64, value);
        const std::optional<std::uint16_t> parsed =
            ParseNumber<std::uint16_t>(text.toStdString(), base);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(quint64(*parsed), value);
    }

    void openRegularFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("f"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("12345");
        out.close();
        std::uint64_t size = 0;
        const TFileDescriptor fd = OpenRegularFile(file.toStdString(), &size);
        QVERIFY(fd.Valid());
        QCOMPARE(size, std::uint64_t(5));

        // Neither a folder nor a FIFO counts as a file, and the FIFO,
        // which has no writer, must not block the open.
        QVERIFY(!OpenRegularFile(dir.path().toStdString()).Valid());
        const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        QVERIFY(!OpenRegularFile(fifo).Valid());
        QVERIFY(!OpenRegularFile(dir.filePath(QStringLiteral("missing")).toStdString()).Valid());
    }

    void fileDescriptorMovesOwnership() {
        TFileDescriptor a(::dup(0));
        QVERIFY(a.Valid());
        const int fd = a.Get();
        TFileDescriptor b(std::move(a));
        QVERIFY(!a.Valid());
        QCOMPARE(b.Get(), fd);
        b.Reset();
        QVERIFY(!b.Valid());
        // Closed: the number no longer names an open descriptor.
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
    }
};

QTEST_GUILESS_MAIN(TestSys)
#include "tst_sys.moc"
