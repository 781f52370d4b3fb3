#include <QProcess>
#include <QtTest>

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

private:
    QString m_libraries;
};

QTEST_GUILESS_MAIN(TestProgramLinks)
#include "tst_programlinks.moc"
