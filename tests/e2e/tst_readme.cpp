#include <QtTest>

#include "ProcessRun.h"

namespace {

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

} // namespace

// What the READMEs tell a user to type does what they say.
class TestReadme : public QObject {
    Q_OBJECT
private slots:
    // The command that reads a chip's USB ids from sysfs, run as it stands
    // on simulated devices, shows each device's ids and name side by side.
    void chipIdsFromSysfs_data() {
        QTest::addColumn<QString>("readme");
        QTest::newRow("the source tree's README") << QStringLiteral("README.md");
        QTest::newRow("the package's README") << QStringLiteral("package/README.md");
    }
    void chipIdsFromSysfs() {
        QFETCH(QString, readme);
        const QString text = ReadText(QStringLiteral(TAGMARK_SOURCE_DIR "/") + readme);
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

    // Before its first example the command line's section says where
    // tagmark-cli is and how to run the examples as written.
    void saysWhereTheCommandLineIs() {
        const QString text = ReadText(QStringLiteral(TAGMARK_SOURCE_DIR "/README.md"));
        const qsizetype section = text.indexOf(QStringLiteral("## The command line: `tagmark-cli`"));
        QVERIFY(section >= 0);
        const qsizetype example = text.indexOf(QStringLiteral("$ tagmark-cli"), section);
        QVERIFY(example > section);
        const QString before = text.mid(section, example - section);
        for (const char* told : {"`build/bin/tagmark-cli`", "`./tagmark-cli`", "PATH="})
            QVERIFY2(before.contains(QLatin1String(told)), told);
    }
};

QTEST_GUILESS_MAIN(TestReadme)
#include "tst_readme.moc"
