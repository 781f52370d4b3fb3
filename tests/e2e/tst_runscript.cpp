#include <QtTest>

// scripts/run.sh, behind make run and make demo, on a build folder whose
// program and server are stand-ins that only leave a mark that they ran.
class TestRunScript : public QObject {
    Q_OBJECT
private slots:
    void display_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("starts");
        QTest::newRow("no display at all") << ""
                                           << "" << false;
        QTest::newRow("an X display without its socket") << "DISPLAY"
                                                         << ":987" << false;
        QTest::newRow("a Wayland display without its socket") << "WAYLAND_DISPLAY"
                                                              << "wayland-987" << false;
        // The offscreen platform needs no display socket, so the script has to let this one
        // through.
        QTest::newRow("a platform named outright") << "QT_QPA_PLATFORM"
                                                   << "offscreen" << true;
    }
    void display() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, starts);
        QTemporaryDir build;
        QVERIFY(QDir(build.path()).mkpath(QStringLiteral("bin")));
        const QString bin = build.filePath(QStringLiteral("bin"));
        for (const char* name : {"tagmark", "tagmark-server"}) {
            QFile stand(bin + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(stand.open(QIODevice::WriteOnly));
            stand.write(
                QStringLiteral("#!/bin/sh\ntouch '%1.ran'\n").arg(stand.fileName()).toUtf8());
            // Linux refuses to execute a file that is still open for writing, so it is closed
            // before the script runs.
            stand.close();
            QVERIFY(stand.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        // Wayland socket names are resolved in this folder, so a socket of the real session cannot
        // be found by accident.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), build.path());
        if (!variable.isEmpty())
            env.insert(variable, value);
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(QStringLiteral(TAGMARK_SOURCE_DIR "/scripts/run.sh"), {build.path()});
        QVERIFY(run.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(QFile::exists(bin + QStringLiteral("/tagmark.ran")), starts);
        if (starts) {
            QCOMPARE(run.exitCode(), 0);
            return;
        }
        QVERIFY(run.exitCode() != 0);
        // A server started before the display check would leave its mark here, even though the
        // program never ran.
        QVERIFY(!QFile::exists(bin + QStringLiteral("/tagmark-server.ran")));
        // One line that says what to do.
        QCOMPARE(errors.count(QLatin1Char('\n')), 1);
        QVERIFY2(errors.contains(QStringLiteral("xvfb-run")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("desktop session")), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_runscript.moc"
