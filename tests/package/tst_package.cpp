#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "LogReader.h"
#include "ProcessRun.h"
#include "Waits.h"

namespace {

const QString Tarball = QStringLiteral(TAGMARK_TARBALL);
const QString TopFolder = QStringLiteral(TAGMARK_PACKAGE_NAME);

using TRun = TProcessRun;

// The processes whose executable is the given file.
QStringList ProcessesOf(const QString& executable) {
    QStringList ids;
    const QString canonical = QFileInfo(executable).canonicalFilePath();
    for (const QString& id : QDir("/proc").entryList(QDir::Dirs)) {
        if (!id.isEmpty() && id.front().isDigit() &&
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(id)).symLinkTarget() == canonical)
            ids << id;
    }
    return ids;
}

} // namespace

// The tarball of make package, unpacked where a user would: a folder with
// blanks, a dollar, a quote and a backslash in its path, far from the build
// tree.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(Tarball),
                 qPrintable(Tarball + " is missing: the package_tarball test builds it"));
        QVERIFY(m_dir.isValid());
        const TRun tar = Run("tar", {"-xzf", Tarball, "-C", m_dir.path()});
        QCOMPARE(tar.ErrText(), QString());
        QCOMPARE(tar.Status, 0);
        m_top = QDir(m_dir.filePath(TopFolder));
    }

    void oneTopFolderWithEverything() {
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{TopFolder});
        QStringList expected{"README.md",       "add-to-menu.sh", "libzxdrv.so",
                             "tagmark",         "tagmark-cli",    "tagmark-server",
                             "tagmark.desktop", "tagmark.svg",    "zxdrv.conf"};
        QCOMPARE(m_top.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
    }

    // Nothing points at the build tree: run paths are $ORIGIN only.
    void runPathsAreOriginOnly_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("runPaths");
        QTest::newRow("tagmark") << "tagmark" << QStringList{"$ORIGIN"};
        QTest::newRow("tagmark-cli") << "tagmark-cli" << QStringList{"$ORIGIN"};
        QTest::newRow("tagmark-server") << "tagmark-server" << QStringList{};
        QTest::newRow("libzxdrv.so") << "libzxdrv.so" << QStringList{};
    }
    void runPathsAreOriginOnly() {
        QFETCH(QString, file);
        QFETCH(QStringList, runPaths);
        QCOMPARE(RunPaths(m_top.filePath(file)), runPaths);
    }

    void noFileNamesTheBuildTree() {
        const QByteArray source = QByteArrayLiteral(TAGMARK_SOURCE_DIR);
        QDirIterator it(m_top.path(), QDir::Files);
        int files = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(source), qPrintable(file.fileName()));
            ++files;
        }
        QCOMPARE(files, 9);
    }

    void cliRunsFromTheUnpackedFolder() {
        const TRun run = Run(m_top.filePath("tagmark-cli"), {"--version"});
        QCOMPARE(run.Status, 0);
        QCOMPARE(run.OutText(), QStringLiteral("Zarnex Tagmark example version 0.24\n"));
    }

    void programStartsAndLogsBesideItself() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LC_ALL", "C");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QDir::tempPath());
        program.start(m_top.filePath("tagmark"), {});
        QVERIFY(program.waitForStarted(10000));
        const QString log = m_top.filePath("LogFile.txt");
        QTRY_COMPARE_WITH_TIMEOUT(LogMessages(log).size(), 2, ProgramWaitMs);
        QCOMPARE(LogMessages(log), (QStringList{"+++++++++++++++++++New Session++++++++++++++",
                                                "Zarnex Tagmark example version 0.24"}));
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QVERIFY(QFile::remove(log));
    }

    // The README in the folder is the package's own: it names every file
    // there, shows no picture the folder lacks, and speaks of the unpacked
    // programs rather than of a source tree's make targets.
    void readmeIsThePackagesOwn() {
        QFile file(m_top.filePath("README.md"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString readme = QString::fromUtf8(file.readAll());
        static const QRegularExpression picture(QStringLiteral(R"(!\[[^\]]*\]\(([^)]+)\))"));
        for (auto it = picture.globalMatch(readme); it.hasNext();) {
            const QString shown = it.next().captured(1);
            QVERIFY2(QFile::exists(m_top.filePath(shown)), qPrintable(shown));
        }
        static const QRegularExpression make(QStringLiteral(R"(\bmake (run|test|demo|package|bench|fuzz)\b|build/bin)"));
        QVERIFY2(!make.match(readme).hasMatch(), qPrintable(make.match(readme).captured()));
        for (const QString& name : m_top.entryList(QDir::Files, QDir::Name))
            QVERIFY2(readme.contains(QLatin1Char('`') + name + QLatin1Char('`')), qPrintable(name));
        for (const char* step : {"apt-get install", "./tagmark-server", "./add-to-menu.sh"})
            QVERIFY2(readme.contains(QLatin1String(step)), step);
    }

    void desktopEntryIsValid() {
        const TRun run = Run("desktop-file-validate", {m_top.filePath("tagmark.desktop")});
        QCOMPARE(run.OutText() + run.ErrText(), QString());
        QCOMPARE(run.Status, 0);
    }

    // The script writes a valid entry into the user's menu that starts the
    // program in this folder, whatever characters its path holds.
    void menuEntryStartsTheUnpackedProgram() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        const TRun script = Run(m_top.filePath("add-to-menu.sh"), {}, env);
        QCOMPARE(script.ErrText(), QString());
        QCOMPARE(script.Status, 0);
        const QString entry = home.filePath("applications/zarnex-tagmark.desktop");
        QVERIFY(QFile::exists(entry));
        const TRun validate = Run("desktop-file-validate", {entry});
        QCOMPARE(validate.OutText() + validate.ErrText(), QString());
        QCOMPARE(validate.Status, 0);

        // Started as a menu starts it.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LC_ALL", "C");
        QProcess launch;
        launch.setProcessEnvironment(env);
        // The program inherits gio's output, which must outlive gio.
        launch.setStandardOutputFile(QProcess::nullDevice());
        launch.setStandardErrorFile(QProcess::nullDevice());
        launch.start("gio", {"launch", entry});
        QVERIFY(launch.waitForFinished(30000));
        QCOMPARE(launch.exitCode(), 0);
        const QString log = m_top.filePath("LogFile.txt");
        QTRY_COMPARE_WITH_TIMEOUT(LogMessages(log).size(), 2, ProgramWaitMs);
        // The launched program is not our child: it is found by its
        // executable and ended by its process id.
        const QStringList ids = ProcessesOf(m_top.filePath("tagmark"));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(::kill(ids[0].toInt(), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesOf(m_top.filePath("tagmark")).isEmpty(), ProgramWaitMs);
        QFile::remove(log);
    }

    // A path that a menu entry cannot hold exactly is refused, and nothing
    // is written, rather than an entry that cannot start the program or
    // starts another one (a trailing line end lost would name the sibling
    // "pkg"). Any other UTF-8 path is taken as it is.
    void menuScriptTakesOnlyPathsAnEntryHolds_data() {
        QTest::addColumn<QByteArray>("name"); // the folder's name, as bytes
        QTest::addColumn<bool>("refused");
        QTest::newRow("a % sign") << QByteArray("tagmark 100%") << true;
        QTest::newRow("a line end at the end") << QByteArray("pkg\n") << true;
        QTest::newRow("a line end inside") << QByteArray("pk\ng") << true;
        QTest::newRow("a tab") << QByteArray("pkg\tone") << true;
        QTest::newRow("an escape character") << QByteArray("pkg\x1b[1m") << true;
        QTest::newRow("bytes that are not UTF-8") << QByteArray("pkg\xff\xfe") << true;
        QTest::newRow("letters beyond ASCII") << QByteArray("Z\xc3\xa4hler \xe2\x80\x93 pkg") << false;
    }
    void menuScriptTakesOnlyPathsAnEntryHolds() {
        QFETCH(QByteArray, name);
        QFETCH(bool, refused);
        QTemporaryDir home;
        QTemporaryDir parent;
        QVERIFY(home.isValid() && parent.isValid());
        // The folder, and a sibling named like it without its odd bytes.
        const std::string folder = parent.path().toStdString() + "/" + name.toStdString();
        for (const std::string& path : {folder, parent.path().toStdString() + "/pkg"}) {
            QCOMPARE(::mkdir(path.c_str(), 0755), 0);
            for (const char* file : {"add-to-menu.sh", "tagmark.desktop"}) {
                const std::filesystem::path from(m_top.filePath(file).toStdString());
                const std::filesystem::path to(path + "/" + file);
                std::filesystem::copy_file(from, to);
                std::filesystem::permissions(to, std::filesystem::status(from).permissions());
            }
        }
        // The path reaches the script byte for byte: sh builds it from octal
        // escapes, with an x to keep a trailing line end.
        QString escaped;
        for (const char c : folder)
            escaped += QStringLiteral("\\0%1").arg(static_cast<unsigned char>(c), 3, 8, QChar('0'));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        const TRun script =
            Run("sh", {"-c", "p=$(printf '%bx' \"$1\"); exec \"${p%x}/add-to-menu.sh\"", "sh",
                       escaped},
                env);
        const QString entry = home.filePath("applications/zarnex-tagmark.desktop");
        if (refused) {
            QCOMPARE(script.Status, 1);
            QVERIFY2(script.ErrText().contains("move the folder"), qPrintable(script.ErrText()));
            QVERIFY(!QFile::exists(entry));
            return;
        }
        QCOMPARE(script.ErrText(), QString());
        QCOMPARE(script.Status, 0);
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("\nExec=\"" + QByteArray::fromStdString(folder) +
                                           "/tagmark\"\n"));
    }

    // What the script writes is checked before it says "Added": an entry
    // the validator rejects (here, from a template without a Name) is not
    // added.
    void menuScriptChecksTheEntryItWrites() {
        QTemporaryDir home;
        QTemporaryDir folder;
        QVERIFY(home.isValid() && folder.isValid());
        QVERIFY(QFile::copy(m_top.filePath("add-to-menu.sh"), folder.filePath("add-to-menu.sh")));
        QFile::setPermissions(folder.filePath("add-to-menu.sh"),
                              QFile(m_top.filePath("add-to-menu.sh")).permissions());
        QFile original(m_top.filePath("tagmark.desktop"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QFile broken(folder.filePath("tagmark.desktop"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        for (const QByteArray& line : original.readAll().split('\n')) {
            if (!line.startsWith("Name=") && !line.isEmpty())
                broken.write(line + "\n");
        }
        broken.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        const TRun script = Run(folder.filePath("add-to-menu.sh"), {}, env);
        QCOMPARE(script.Status, 1);
        QVERIFY2(script.ErrText().contains("nothing was added"), qPrintable(script.ErrText()));
        QCOMPARE(script.OutText(), QString());
        QVERIFY(!QFile::exists(home.filePath("applications/zarnex-tagmark.desktop")));
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + "/tagmark package $HOME \"q\" \\ XXXXXX"};
    QDir m_top;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
