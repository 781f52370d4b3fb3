#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

QString DynamicSection(const QString& path) {
    QProcess readelf;
    readelf.start("readelf", {"-d", path});
    if (!readelf.waitForFinished(60000) || readelf.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

bool IsElfFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f"
                                                                        "ELF");
}

} // namespace

// The program makes its one server connection on plain sockets: none of
// what QtNetwork would map at every start (proxies, Kerberos, GSSAPI) may
// come with it.
class TestProgramLinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QProcess ldd;
        ldd.start("ldd", {TAGMARK_PROGRAM});
        QVERIFY(ldd.waitForFinished(60000));
        QCOMPARE(ldd.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ldd.exitCode(), 0);
        m_libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        // The listing is real: the program's own window library is in it.
        QVERIFY2(m_libraries.contains("libQt6Widgets"), qPrintable(m_libraries));
    }

    void noNetworkLibraries_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("QtNetwork") << "libQt6Network";
        QTest::newRow("Kerberos") << "libkrb5";
        QTest::newRow("GSSAPI") << "libgssapi";
        QTest::newRow("libproxy") << "libproxy";
    }
    void noNetworkLibraries() {
        QFETCH(QString, library);
        QVERIFY2(!m_libraries.contains(library), qPrintable(m_libraries));
    }

    // The driver library is bound at start (a program without it must not
    // start), but libudev only at its first device call.
    void driverLibraryWithoutLibudev() {
        QVERIFY2(m_libraries.contains("libzxdrv.so"), qPrintable(m_libraries));
        QVERIFY2(!m_libraries.contains("libudev"), qPrintable(m_libraries));
    }

    // bin/ can be copied and run anywhere: a program finds libzxdrv.so beside
    // itself and searches nowhere else. An empty entry would mean the current
    // folder, where any libstdc++.so.6 would be loaded.
    void runPathIsOriginOnly_data() {
        QTest::addColumn<QString>("path");
        const QDir bin(TAGMARK_BIN_DIR);
        QStringList names;
        for (const QString& name : bin.entryList(QDir::Files)) {
            if (!IsElfFile(bin.filePath(name)))
                continue;
            names << name;
            QTest::newRow(qPrintable(name)) << bin.filePath(name);
        }
        QVERIFY2(names.contains("tagmark") && names.contains("tagmark-cli") &&
                     names.contains("tagmark-server") && names.contains("libzxdrv.so"),
                 qPrintable(names.join(' ')));
    }
    void runPathIsOriginOnly() {
        QFETCH(QString, path);
        const QString section = DynamicSection(path);
        QVERIFY2(section.contains("(NEEDED)"), qPrintable(path));
        static const QRegularExpression runPath(
            R"(\((?:RPATH|RUNPATH)\)\s+Library r\w*path: \[(.*)\])");
        const QRegularExpressionMatch match = runPath.match(section);
        // Only what needs the driver library has a run path at all.
        if (section.contains("Shared library: [libzxdrv.so]"))
            QVERIFY2(match.hasMatch(), qPrintable(section));
        if (match.hasMatch())
            QCOMPARE(match.captured(1), QStringLiteral("$ORIGIN"));
    }

private:
    QString m_libraries;
};

QTEST_GUILESS_MAIN(TestProgramLinks)
#include "tst_programlinks.moc"
