#include <QtTest>

#include "DocLinks.h"
#include "ProcessRun.h"
#include "SpawnedServer.h"

namespace {

const QString Source = QStringLiteral(TAGMARK_SOURCE_DIR);

QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The first line of an indented example that holds the given text.
QString ExampleWith(const QString& readme, const QString& text) {
    for (const QString& line : readme.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("    ")) && line.contains(text))
            return line.trimmed();
    return {};
}

// The README and the pages of the user's guide, as paths below the source.
QStringList Pages() {
    QStringList pages{QStringLiteral("README.md")};
    for (const QString& page : QDir(Source + QStringLiteral("/docs")).entryList({"*.md"}, QDir::Files))
        pages << QStringLiteral("docs/") + page;
    return pages;
}

// The lines of the literal blocks of a man page source's EXAMPLES.
QStringList ManExamples(const QString& page) {
    const QString examples = page.section(QStringLiteral("# EXAMPLES\n"), 1).section(
        QStringLiteral("\n# "), 0, 0);
    QStringList lines;
    bool literal = false;
    for (const QString& line : examples.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("```")))
            literal = !literal;
        else if (literal && !line.trimmed().isEmpty())
            lines << line.trimmed().replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    return lines;
}

// Every line of the README and the user's guide, as a reader copies it:
// without its indentation, a shell prompt or a comment after the command.
QSet<QString> ShownLines() {
    QSet<QString> shown;
    static const QRegularExpression comment(QStringLiteral(R"(\s+# .*$)"));
    for (const QString& page : Pages()) {
        for (QString line : ReadText(Source + QLatin1Char('/') + page).split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.startsWith(QLatin1String("$ ")))
                line = line.mid(2);
            shown << line << line.remove(comment).trimmed();
        }
    }
    return shown;
}

// The indented lines of the README's section that starts with heading.
QStringList IndentedLines(const QString& readme, const QString& heading) {
    const QString section = readme.section(heading + QLatin1Char('\n'), 1).section(
        QStringLiteral("\n## "), 0, 0);
    QStringList lines;
    for (const QString& line : section.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("    ")))
            lines << line.trimmed();
    return lines;
}

} // namespace

// What the README and the user's guide tell a user to type does what they
// say, and what they show is there.
class TestReadme : public QObject {
    Q_OBJECT
private slots:
    // The command that reads a chip's USB ids from sysfs, run as it stands
    // on simulated devices, shows each device's ids and name side by side.
    void chipIdsFromSysfs_data() {
        QTest::addColumn<QString>("readme");
        QTest::newRow("the user's guide") << QStringLiteral("docs/settings.md");
        QTest::newRow("the package's README") << QStringLiteral("package/README.md");
    }
    void chipIdsFromSysfs() {
        QFETCH(QString, readme);
        const QString text = ReadText(Source + QLatin1Char('/') + readme);
        QVERIFY(!text.isEmpty());
        QVERIFY(!ExampleWith(text, QStringLiteral("udevadm info")).isEmpty());
        const QString command = ExampleWith(text, QStringLiteral("/sys/bus/usb/devices"));
        QVERIFY2(!command.isEmpty(), "no example reads the ids from sysfs");
        QProcess shell;
        shell.start(QStringLiteral("umockdev-run"),
                    {"--device", TAGMARK_DEMO_RECORDING, "--", "sh", "-c", command});
        const TProcessRun run = FinishRun(shell);
        QCOMPARE(run.ErrText(), QString());
        QCOMPARE(run.Status, 0);
        const QStringList lines = run.OutText().split(QLatin1Char('\n'));
        const qsizetype product = lines.indexOf(QStringLiteral("1-1/idProduct:0001"));
        QVERIFY2(product >= 0, qPrintable(run.OutText()));
        QCOMPARE(lines.value(product + 1), QStringLiteral("1-1/idVendor:fff0"));
        QCOMPARE(lines.value(product + 2), QStringLiteral("1-1/product:K9R USB serial converter"));
    }

    // Before their first example the README's and the guide's command-line
    // sections say where tagmark-cli is and how to run the examples.
    void saysWhereTheCommandLineIs_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("example");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("README") << QStringLiteral("README.md")
                                << QStringLiteral("## The command line")
                                << QStringLiteral("    tagmark-cli ")
                                << QStringList{"`build/bin/tagmark-cli`", "`./tagmark-cli`",
                                               "`PATH`", "`man tagmark-cli`"};
        QTest::newRow("the guide") << QStringLiteral("docs/command-line.md")
                                   << QStringLiteral("# The command line: `tagmark-cli`")
                                   << QStringLiteral("$ tagmark-cli")
                                   << QStringList{"`build/bin/tagmark-cli`", "`./tagmark-cli`",
                                                  "PATH="};
    }
    void saysWhereTheCommandLineIs() {
        QFETCH(QString, page);
        QFETCH(QString, heading);
        QFETCH(QString, example);
        QFETCH(QStringList, told);
        const QString text = ReadText(Source + QLatin1Char('/') + page);
        const qsizetype section = text.indexOf(heading);
        QVERIFY(section >= 0);
        const qsizetype first = text.indexOf(example, section);
        QVERIFY(first > section);
        const QString before = text.mid(section, first - section);
        for (const QString& words : told)
            QVERIFY2(before.contains(words), qPrintable(words));
    }

    // A newcomer finds the two commands and a picture on the first screen,
    // and reads the whole README in minutes.
    void firstScreen() {
        const QStringList lines = ReadText(Source + QStringLiteral("/README.md")).split('\n');
        QVERIFY2(lines.size() <= 300, qPrintable(QString::number(lines.size())));
        const QString first = lines.mid(0, 30).join(QLatin1Char('\n'));
        QVERIFY(first.contains(QLatin1String("![")));
        QVERIFY(first.contains(QRegularExpression(QStringLiteral("^    make run\\b"),
                                                  QRegularExpression::MultilineOption)));
        QVERIFY(first.contains(QRegularExpression(QStringLiteral("^    make test\\b"),
                                                  QRegularExpression::MultilineOption)));
    }

    // Minimal Debian has no sudo: a command that needs root says "as root".
    void noSudo() {
        const QString text = ReadText(Source + QStringLiteral("/README.md"));
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains(QLatin1String("sudo")));
    }

    // Every link and picture of the README and the guide leads to a file.
    void linksLeadToFiles_data() {
        QTest::addColumn<QString>("page");
        for (const QString& page : Pages())
            QTest::newRow(qPrintable(page)) << page;
    }
    void linksLeadToFiles() {
        QFETCH(QString, page);
        const QString path = Source + QLatin1Char('/') + page;
        const QDir folder = QFileInfo(path).dir();
        for (const QString& target : RelativeLinks(ReadText(path)))
            QVERIFY2(QFileInfo::exists(folder.filePath(target)), qPrintable(target));
    }

    // Every picture shown is one that the pictures script takes, and every
    // picture in docs/ is shown: none is left over from an older window.
    void picturesAreRemade() {
        const QString script = ReadText(Source + QStringLiteral("/scripts/pictures.sh"));
        QVERIFY(!script.isEmpty());
        QSet<QString> shown;
        for (const QString& page : Pages())
            for (const QString& target : RelativeLinks(ReadText(Source + QLatin1Char('/') + page)))
                if (target.endsWith(QLatin1String(".png")))
                    shown << QFileInfo(target).fileName();
        for (const QString& picture : shown) {
            // Taken as NAME.png at scale 1 and NAME-scale2.png at scale 2.
            QString name = picture.chopped(4);
            const bool scaled = name.endsWith(QLatin1String("-scale2"));
            if (scaled)
                name.chop(7);
            const bool literal = script.contains(QLatin1Char(' ') + picture) ||
                                 script.contains(QLatin1Char('/') + picture);
            const bool perScale = script.contains(QLatin1Char('"') + name + "$(suffix).png\"");
            QVERIFY2(literal || perScale, qPrintable(picture));
        }
        const QStringList present =
            QDir(Source + QStringLiteral("/docs")).entryList({"*.png"}, QDir::Files);
        for (const QString& picture : present)
            QVERIFY2(shown.contains(picture), qPrintable(picture + " is shown nowhere"));
    }

    // The man pages' examples are the README's or the guide's.
    void manExamplesAreShown_data() {
        QTest::addColumn<QString>("page");
        for (const char* page : {"tagmark", "tagmark-cli", "tagmark-server"})
            QTest::newRow(page) << QString::fromLatin1(page);
    }
    void manExamplesAreShown() {
        QFETCH(QString, page);
        const QStringList examples =
            ManExamples(ReadText(Source + "/debian/man/" + page + ".1.scd"));
        QVERIFY(!examples.isEmpty());
        const QSet<QString> shown = ShownLines();
        for (const QString& example : examples)
            QVERIFY2(shown.contains(example), qPrintable(example));
    }

    // The README's command-line examples, each run as it stands (the
    // server's port aside) on the demo's chips, against the reference
    // server, from a copy of the program: none is a usage error, and each
    // ends as a user would expect on that hardware.
    void commandLineExamplesRun() {
        const QString readme = ReadText(Source + QStringLiteral("/README.md"));
        const QStringList examples = IndentedLines(readme, QStringLiteral("## The command line"));
        QVERIFY(examples.size() >= 6);
        QTemporaryDir copy;
        QVERIFY(copy.isValid());
        for (const char* file : {"tagmark-cli", "libzxdrv.so", "zxdrv.conf"}) {
            const QString from = QStringLiteral(TAGMARK_BIN_DIR "/") + QLatin1String(file);
            QVERIFY(QFile::copy(from, copy.filePath(QLatin1String(file))));
            QVERIFY(QFile::setPermissions(copy.filePath(QLatin1String(file)),
                                          QFile(from).permissions()));
        }
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
        QFile settings(copy.filePath(QStringLiteral("Vantrel.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Server Settings]\nServer=127.0.0.1\nPort=%1\n")
                           .arg(server.Port())
                           .toLatin1());
        settings.close();
        static const QRegularExpression comment(QStringLiteral(R"(\s+# .*$)"));
        for (QString example : examples) {
            example.remove(comment);
            QVERIFY2(example.startsWith(QLatin1String("tagmark-cli ")), qPrintable(example));
            example.replace(QLatin1String("127.0.0.1:5000"), address);
            const QString command = copy.filePath(QStringLiteral("tagmark-cli")) + example.mid(11);
            QProcess shell;
            shell.start(QStringLiteral("umockdev-run"),
                        {"--device", TAGMARK_DEMO_RECORDING, "--", "sh", "-c", command});
            const TProcessRun run = FinishRun(shell);
            // check finds the demo's third chip without a driver: status 13.
            const int expected = example.startsWith(QLatin1String("tagmark-cli check")) ? 13 : 0;
            QVERIFY2(run.Status == expected, qPrintable(example + ": " + run.ErrText()));
            QVERIFY2(!run.Out.isEmpty(), qPrintable(example));
        }
    }
};

QTEST_GUILESS_MAIN(TestReadme)
#include "tst_readme.moc"
