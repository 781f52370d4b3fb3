#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "DocLinks.h"
#include "LogReader.h"
#include "ProcessRun.h"

namespace {

// Every file under folder, relative to it, sorted.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The symbols a shared library defines for others to bind.
QStringList ExportedSymbols(const QString& library) {
    const TProcessRun nm = Run("nm", {"-D", "--defined-only", "--format=posix", library});
    if (nm.Status != 0)
        return {"nm failed: " + nm.ErrText()};
    QStringList names;
    for (const QString& line : nm.OutText().split('\n', Qt::SkipEmptyParts))
        names << line.section(' ', 0, 0);
    return names;
}

} // namespace

// The build installed as a packager installs it, under a prefix of its own,
// then moved elsewhere and run from there.
class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const TProcessRun install = Run(
            "cmake", {"--install", TAGMARK_BINARY_DIR, "--prefix", m_dir.filePath("stage")});
        QVERIFY2(install.Status == 0, qPrintable(install.ErrText()));
        // Moved: nothing may depend on the prefix it was installed to.
        QVERIFY(QDir().rename(m_dir.filePath("stage"), m_dir.filePath("moved prefix")));
        m_prefix = QDir(m_dir.filePath("moved prefix"));
    }

    void filesUnderThePrefixOnly() {
        QCOMPARE(m_prefix.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                    QDir::Name),
                 (QStringList{"bin", "lib", "share"}));
        const QStringList expected{"bin/tagmark",
                                   "bin/tagmark-cli",
                                   "bin/tagmark-server",
                                   "lib/tagmark/libzxdrv.so",
                                   "lib/tagmark/zxdrv.conf",
                                   "share/applications/zarnex-tagmark.desktop",
                                   "share/doc/tagmark/README.md",
                                   "share/icons/hicolor/scalable/apps/tagmark.svg",
                                   "share/metainfo/com.zarnex.tagmark.metainfo.xml"};
        // The README's pages and pictures beside it are checked below.
        QStringList files = FilesUnder(m_prefix.path());
        files.removeIf([](const QString& file) {
            return file.startsWith("share/doc/tagmark/") && file != "share/doc/tagmark/README.md";
        });
        QCOMPARE(files, expected);
    }

    // The installed README links only what is installed: its pictures and
    // the pages of the user's guide lie beside it as in the source tree.
    void installedReadmeLinksLeadToFiles() {
        const QString docs = m_prefix.filePath("share/doc/tagmark");
        QCOMPARE(BrokenLinks(docs), QStringList());
        QVERIFY(QFile::exists(docs + "/docs/windows.md"));
        QVERIFY(QFile::exists(docs + "/docs/checkport.png"));
    }

    void runPathsAreRelative_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("runPaths");
        QTest::newRow("tagmark") << "bin/tagmark" << QStringList{"$ORIGIN/../lib/tagmark"};
        QTest::newRow("tagmark-cli") << "bin/tagmark-cli" << QStringList{"$ORIGIN/../lib/tagmark"};
        QTest::newRow("tagmark-server") << "bin/tagmark-server" << QStringList{};
        QTest::newRow("libzxdrv.so") << "lib/tagmark/libzxdrv.so" << QStringList{};
    }
    void runPathsAreRelative() {
        QFETCH(QString, file);
        QFETCH(QStringList, runPaths);
        QCOMPARE(RunPaths(m_prefix.filePath(file)), runPaths);
    }

    // The moved tree finds its library and its model table: with no chip
    // attached the listing ends in "no chip", not in a driver failure.
    void movedProgramFindsItsLibraryAndTable() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("ZXDRV_CONF");
        env.insert("LC_ALL", "C");
        const TProcessRun version = Run(m_prefix.filePath("bin/tagmark-cli"), {"--version"}, env);
        QCOMPARE(version.ErrText(), QString());
        QCOMPARE(version.Status, 0);
        const TProcessRun list = Run(m_prefix.filePath("bin/tagmark-cli"), {"list"}, env);
        QCOMPARE(list.Status, 1);
        // The log beside the program, as in the build folder.
        QVERIFY(LogMessages(m_prefix.filePath("bin/LogFile.txt")).contains("Get K9R device count"));
    }

    // Only the C interface leaves the library: no C++ symbol of the code
    // linked into it, nor of the C++ library's templates.
    void libraryExportsOnlyItsCInterface_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("built") << QStringLiteral(TAGMARK_BINARY_DIR "/bin/libzxdrv.so");
        QTest::newRow("installed") << m_dir.filePath("moved prefix/lib/tagmark/libzxdrv.so");
    }
    void libraryExportsOnlyItsCInterface() {
        QFETCH(QString, library);
        const QStringList symbols = ExportedSymbols(library);
        QVERIFY(symbols.contains("ZX_CreateDeviceInfoList"));
        QVERIFY(symbols.contains("ZX_GetDeviceInfoList"));
        for (const QString& symbol : symbols)
            QVERIFY2(symbol.startsWith("ZX_"), qPrintable(symbol));
    }

private:
    QTemporaryDir m_dir;
    QDir m_prefix;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
