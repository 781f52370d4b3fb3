/*
 * Checks the helpers for the system side: trimming and number parsing, opening files, owning
 * descriptors, and choosing the paths of the settings and the log. The path tests run in a
 * temporary home folder. They point HOME and an XDG variable into it through TEnvironmentValue,
 * make the files a row asks for, and only then ask for the path. Rows write that folder as <home>,
 * since its name is not known until the test runs, and Expand puts the real one in.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// An environment variable set for one test row and put back after it.
class TEnvironmentValue {
public:
    // A null value unsets the variable, while an empty one that is not null sets it to an empty
    // text. The environment belongs to the whole process, so two objects for one variable must end
    // in the reverse order of their making, as locals do.
    TEnvironmentValue(const char* name, const QString& value) : m_name(name) {
        // Kept apart from the old value because qgetenv gives an empty array both for an unset
        // variable and for one set to nothing.
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    ~TEnvironmentValue() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers pass string literals.
    const char* m_name;
    bool m_had = false;
    QByteArray m_old;
};

// The row's path with <home> standing for the test's home folder.
QString Expand(QString path, const QString& home) {
    // The path is taken by value, so the replacement changes a copy and not the row's own text.
    return path.replace(QStringLiteral("<home>"), home);
}

} // namespace

#include "sys/ExecutableFolder.h"
#include "sys/FileLocations.h"
#include "sys/RegularFile.h"
#include "sys/Text.h"

class TestSys : public QObject {
    Q_OBJECT
private slots:
    void executableFolderHasNoTrailingSeparator() {
        // applicationDirPath gives the folder without a slash at its end, so equality also proves
        // that none was added.
        const QString folder = QString::fromStdString(ExecutableFolder());
        QCOMPARE(folder, QCoreApplication::applicationDirPath());
    }

    void trim_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("blanks");
        QTest::addColumn<QString>("expected");
        // The second column is a set of characters and not a text to match: any mix of blanks and
        // tabs goes from both ends. With only "\r" in the set, the last row keeps its blanks.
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
        // Named strings live to the end of the test, so a result that refers to them stays valid
        // until it is copied.
        const std::string t = text.toStdString();
        const std::string b = blanks.toStdString();
        QCOMPARE(QString::fromStdString(std::string(Trim(t, b))), expected);
    }

    void parseNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("value");
        // The number is read as 16 bits, so 65535 is the largest that fits and 65536 has to fail
        // instead of wrapping to 0. Signs, blanks and trailing characters make the whole text
        // invalid. The 0 in those rows only fills the column and is not compared.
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
        // A failed QCOMPARE leaves the function, so here valid also tells whether there is a
        // number, and an empty optional is never read.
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
        // Closing writes out what QFile still buffers. Without it the size read below could be 0
        // and not 5.
        out.close();
        std::uint64_t size = 0;
        const TFileDescriptor fd = OpenRegularFile(file.toStdString(), &size);
        QVERIFY(fd.Valid());
        QCOMPARE(size, std::uint64_t(5));

        // Neither a folder nor a FIFO counts as a file, and the FIFO,
        // which has no writer, must not block the open.
        QVERIFY(!OpenRegularFile(dir.path().toStdString()).Valid());
        const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
        // The owner may read and write the FIFO, so a refusal comes from its kind and not from its
        // permissions.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        QVERIFY(!OpenRegularFile(fifo).Valid());
        QVERIFY(!OpenRegularFile(dir.filePath(QStringLiteral("missing")).toStdString()).Valid());
    }

    // Where the settings are read from: beside the executable, or, in the
    // installed layout, the user's file and failing that the system's.
    void settingsFilePath_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("configHome"); // null: unset
        QTest::addColumn<QString>("userFile");   // made before the call; empty: none
        QTest::addColumn<QString>("expected");   // empty: the system's file
        const QString beside = QCoreApplication::applicationDirPath() + "/Vantrel.ini";
        // The user's file is made in this row too, to show that the layout beside the executable
        // does not look at it.
        QTest::newRow("beside the executable")
            << false << "<home>/cfg" << "<home>/cfg/tagmark/Vantrel.ini" << beside;
        QTest::newRow("installed, XDG_CONFIG_HOME")
            << true << "<home>/cfg" << "<home>/cfg/tagmark/Vantrel.ini"
            << "<home>/cfg/tagmark/Vantrel.ini";
        QTest::newRow("installed, default folder")
            << true << QString() << "<home>/.config/tagmark/Vantrel.ini"
            << "<home>/.config/tagmark/Vantrel.ini";
        // "cfg" has no <home> in front, so it stays a relative path. The file is put in the
        // default folder, which must be used as if the variable were not set.
        QTest::newRow("installed, relative XDG_CONFIG_HOME ignored")
            << true << "cfg" << "<home>/.config/tagmark/Vantrel.ini"
            << "<home>/.config/tagmark/Vantrel.ini";
        QTest::newRow("installed, no user file") << true << QString() << QString() << QString();
        // The file exists only in .config, but the variable names another folder. The answer is
        // then the system's file, not a second try in the default folder.
        QTest::newRow("installed, XDG_CONFIG_HOME hides the default folder")
            << true << "<home>/cfg" << "<home>/.config/tagmark/Vantrel.ini" << QString();
        // The user's folder exists here but lacks the file asked for, so the choice must depend on
        // the file and not on its folder.
        QTest::newRow("installed, another file of the user's")
            << true << QString() << "<home>/.config/tagmark/other.ini" << QString();
    }
    void settingsFilePath() {
        QFETCH(bool, installed);
        QFETCH(QString, configHome);
        QFETCH(QString, userFile);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Both values are declared after the temporary folder, so the variables are put back
        // before the folder is removed.
        const TEnvironmentValue homeValue("HOME", home.path());
        // A null column has to unset the variable, because the session that runs the tests may
        // have a value of its own that would change the result.
        const TEnvironmentValue configValue(
            "XDG_CONFIG_HOME", configHome.isNull() ? QString() : Expand(configHome, home.path()));
        if (!userFile.isEmpty()) {
            const QString file = Expand(userFile, home.path());
            // Opening a file for writing does not make its folders, so they come first. The file
            // stays empty, as its presence is all the row needs.
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        const TFileLayout layout = installed ? TFileLayout::Installed : TFileLayout::BesideExecutable;
        // Taken from the function and not spelled out, so the test holds wherever the system
        // folder lies. The test compares paths and does not make this file.
        const QString system = QString::fromStdString(SystemConfigFolder()) + "/Vantrel.ini";
        QCOMPARE(QString::fromStdString(SettingsFilePath(layout, "Vantrel.ini")),
                 expected.isEmpty() ? system : Expand(expected, home.path()));
    }

    // Where the log goes; in the installed layout its folders are made,
    // private to the user, when the program sets the log up.
    void logFileLocation_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("stateHome"); // null: unset
        QTest::addColumn<QString>("blocker");   // a file made first; empty: none
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("madeFolder"); // empty: none made
        // The variable is set here to show that this layout ignores it: the log stays beside the
        // executable and no folder appears under the home folder.
        QTest::newRow("beside the executable")
            << false << "<home>/st" << QString()
            << QCoreApplication::applicationDirPath() + "/LogFile.txt" << QString();
        QTest::newRow("installed, XDG_STATE_HOME")
            << true << "<home>/st" << QString() << "<home>/st/tagmark/LogFile.txt"
            << "<home>/st/tagmark";
        QTest::newRow("installed, default folder")
            << true << QString() << QString() << "<home>/.local/state/tagmark/LogFile.txt"
            << "<home>/.local/state/tagmark";
        QTest::newRow("installed, relative XDG_STATE_HOME ignored")
            << true << "st" << QString() << "<home>/.local/state/tagmark/LogFile.txt"
            << "<home>/.local/state/tagmark";
        // The folder cannot be made: the path is still given, and the first
        // write of the log reports the failure.
        QTest::newRow("installed, a file where the folder goes")
            << true << "<home>/st" << "<home>/st/tagmark" << "<home>/st/tagmark/LogFile.txt"
            << QString();
    }
    void logFileLocation() {
        QFETCH(bool, installed);
        QFETCH(QString, stateHome);
        QFETCH(QString, blocker);
        QFETCH(QString, expected);
        QFETCH(QString, madeFolder);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Keeps the default .local/state inside the temporary folder, so MakeFoldersOf does not
        // touch the real home of whoever runs the test.
        const TEnvironmentValue homeValue("HOME", home.path());
        const TEnvironmentValue stateValue(
            "XDG_STATE_HOME", stateHome.isNull() ? QString() : Expand(stateHome, home.path()));
        // The parent folder st is made, and then a plain file takes the name tagmark, which the
        // log's folder would need.
        if (!blocker.isEmpty()) {
            const QString file = Expand(blocker, home.path());
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        const TFileLayout layout = installed ? TFileLayout::Installed : TFileLayout::BesideExecutable;
        const std::string path = LogFileLocation(layout, "LogFile.txt");
        QCOMPARE(QString::fromStdString(path), Expand(expected, home.path()));
        // Asking makes nothing; the program makes the folders when it logs.
        QVERIFY(!QFileInfo(home.filePath(".local")).exists());
        if (installed)
            MakeFoldersOf(path);
        if (madeFolder.isEmpty()) {
            // Asks for a folder and not for mere existence, since in the blocked row a file of
            // that name is there.
            QVERIFY(!QFileInfo(home.filePath("st/tagmark")).isDir());
            QVERIFY(!QFileInfo(home.filePath(".local")).exists());
        } else {
            const QFileInfo made(Expand(madeFolder, home.path()));
            QVERIFY(made.isDir());
            // Masks out the two bits that let others list the folder. Mode 0700 leaves 0, while
            // 0755 would leave both and fail.
            QCOMPARE(made.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        }
    }

    void fileDescriptorMovesOwnership() {
        // Works on a copy of standard input, so closing it below leaves descriptor 0 open for the
        // rest of the run.
        TFileDescriptor a(::dup(0));
        QVERIFY(a.Valid());
        // Noted before the move, because a gives up its descriptor there and the number is needed
        // twice more.
        const int fd = a.Get();
        TFileDescriptor b(std::move(a));
        QVERIFY(!a.Valid());
        QCOMPARE(b.Get(), fd);
        // The check of the closed number has to follow at once: the system gives out the lowest
        // free number, so a file opened in between could make it valid again.
        b.Reset();
        QVERIFY(!b.Valid());
        // Closed: the number no longer names an open descriptor.
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
    }
};

// The QCoreApplication made here is also what applicationDirPath needs in the tests above.
QTEST_GUILESS_MAIN(TestSys)
#include "tst_sys.moc"
