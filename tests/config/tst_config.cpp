/*
 * Tests the functions that read the program's settings from an ini file: single strings and
 * integers first, then the groups of settings built from them. Most tests come as a pair, where
 * the _data function fills a table and its partner runs once per row: it writes the row's bytes to
 * the file at m_path, calls the readers and compares the result with the row. The row tables
 * therefore serve as the description of the file format. The readers also store their results in
 * the globals ConfigFilePath and ServerSettings, so init() has to reset these and remove the file
 * before a row starts.
 */
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "config/Config.h"

namespace {

// Byte strings with embedded NUL bytes survive only with their length.
template <std::size_t N> QByteArray Bytes(const char (&text)[N]) {
    // N counts the NUL the compiler adds to a literal, so one is taken off. "Server=ab\0cd\n" has
    // N = 14 and gives 13 bytes; building a QByteArray from the bare pointer would stop after the
    // 9 bytes before the first NUL.
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

// Ends with its line end, so that a row can append key lines directly. It is 18 bytes long, which
// counts in the sums about the read limit further down.
const QByteArray Header = "[Server Settings]\n";

// Stays below the 16 MB read limit that Limited() works with, so the rows using it test very long
// lines and not a file that is cut off.
QByteArray TenMegabytes(char fill) {
    return QByteArray(10 * 1024 * 1024, fill);
}

// The text as Notepad's "Unicode" saves it: a byte-order mark, then UTF-16.
QByteArray Utf16(const QString& text, bool bigEndian = false) {
    // Neither mark contains a zero byte, so the plain literal is taken whole here.
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    // Goes through UTF-16 code units, not characters: a character outside the basic plane comes by
    // as two surrogates, and a lone surrogate is written out as it stands, which some rows rely
    // on.
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        // For the euro sign, U+20AC, high is 20 and low is AC: little-endian gives AC 20,
        // big-endian 20 AC.
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// More than the reader reads of a file: comment lines only.
QByteArray BeyondTheReadLimit() {
    // Each line is 1024 bytes, so the size reaches 17 MB exactly and the <= adds one line more.
    // What a row appends thus starts more than 1 MB after the 16 MB limit, and on a fresh line.
    QByteArray comments;
    const QByteArray line = ";" + QByteArray(1022, '-') + "\n";
    while (comments.size() <= 17 * 1024 * 1024)
        comments += line;
    return comments;
}

// head, then comment lines, then tail, so that tail ends exactly at the read
// limit.
QByteArray Limited(const QByteArray& head, const QByteArray& tail) {
    // Head must end with a line end, or the first comment line would be joined to its last line.
    // Head and tail together must leave at least two bytes below the limit for the filler line.
    QByteArray bytes = head;
    const QByteArray line = ";" + QByteArray(1022, '-') + "\n";
    const qsizetype limit = 16 * 1024 * 1024;
    // The 2 keeps room for the semicolon and the line end of the shorter filler line that follows.
    // Without it the count of dashes there could turn negative.
    while (bytes.size() + line.size() + tail.size() + 2 <= limit)
        bytes += line;
    // Fills the gap to the exact byte. With the 18-byte Header and the tail "Server=h" (8 bytes),
    // 16383 full lines fit and 996 dashes remain: 18 + 16776192 + 998 + 8 = 16777216.
    bytes += ";" + QByteArray(limit - bytes.size() - tail.size() - 2, '-') + "\n";
    return bytes + tail;
}

} // namespace

// Qt Test finds the tests as private slots and matches X_data() to X() by name, so renaming one of
// a pair without the other breaks the link.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. A row that
    // writes no file therefore really finds none, and a value left in the globals by the row
    // before cannot make a check pass.
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Vantrel.ini")).toStdString();
        // The result is not checked, because there is usually nothing to remove yet the first
        // time.
        QFile::remove(QString::fromStdString(m_path));
        ConfigFilePath.clear();
        ServerSettings = TServerSettings{};
    }

    // The values of a row are streamed in the order of these columns, and readString() fetches
    // them by the column names. An empty expected value stands for "nothing found" as well as for
    // a value that is empty, since the reader returns the same text for both.
    void readString_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        const QString s = QStringLiteral("Server Settings");
        const QString k = QStringLiteral("Server");

        QTest::newRow("plain value") << Header + "Server=vantrel-host\n"
                                     << s << k << QByteArray("vantrel-host");
        QTest::newRow("names in the file in lower case")
            << QByteArray("[server settings]\nserver=h\n") << s << k << QByteArray("h");
        QTest::newRow("wanted names in upper case") << Header + "Server=h\n"
                                                    << "SERVER SETTINGS"
                                                    << "SERVER" << QByteArray("h");
        // Names have to match in full: neither "Server Settings 2" nor "Servers" may be taken for
        // the wanted name because it starts with it.
        QTest::newRow("longer names beginning with the wanted ones")
            << QByteArray("[Server Settings 2]\nServer=x\n[Server Settings]\nServers=y\nServer=h\n")
            << s << k << QByteArray("h");
        QTest::newRow("inner blanks of a section name count")
            << QByteArray("[Server  Settings]\nServer=h\n") << s << k << QByteArray();
        QTest::newRow("blanks and tabs around names, brackets and value")
            << QByteArray(" \t[ \tServer Settings\t ] \t\n\t Server \t=\t  h v \t \n") << s << k
            << QByteArray("h v");
        QTest::newRow("wanted names with blanks around") << Header + "Server=h\n"
                                                         << " \tServer Settings "
                                                         << "\tServer " << QByteArray("h");
        QTest::newRow("text after the closing bracket ignored")
            << QByteArray("[Server Settings] extra\nServer=h\n") << s << k << QByteArray("h");
        // The name here is "Server Settings] x", which is not the wanted one, so its key is not
        // found. The row before has a single bracket, and there the rest of the line is dropped.
        QTest::newRow("section name runs to the last closing bracket")
            << QByteArray("[Server Settings] x ]\nServer=h\n") << s << k << QByteArray();
        // Without a closing bracket the line does not end the current section. It defines a key
        // called "[Server", as the next row shows, and the search goes on to Server=h.
        QTest::newRow("unclosed bracket is a key line, section goes on")
            << Header + "[Server=x\nServer=h\n"
            << s << k << QByteArray("h");
        QTest::newRow("unclosed bracket line read as a key") << Header + "[Server=x\n"
                                                             << s << "[Server" << QByteArray("x");

        QTest::newRow("double quotes removed") << Header + "Server=\"a b\"\n"
                                               << s << k << QByteArray("a b");
        QTest::newRow("single quotes removed") << Header + "Server='a'\n"
                                               << s << k << QByteArray("a");
        // Blanks outside the quotes are trimmed before the quotes are looked at, and what stood
        // inside is not trimmed again. Quoting is thus the way to keep blanks at the ends of a
        // value.
        QTest::newRow("blanks inside quotes kept") << Header + "Server =  ' a\t'  \n"
                                                   << s << k << QByteArray(" a\t");
        QTest::newRow("different quotes kept") << Header + "Server=\"a'\n"
                                               << s << k << QByteArray("\"a'");
        QTest::newRow("lone quote kept") << Header + "Server=\"\n" << s << k << QByteArray("\"");
        QTest::newRow("quote at the start only kept") << Header + "Server='abc\n"
                                                      << s << k << QByteArray("'abc");
        QTest::newRow("empty quotes give empty") << Header + "Server=\"\"\n"
                                                 << s << k << QByteArray();
        QTest::newRow("one pair of quotes removed") << Header + "Server=\"\"a\"\"\n"
                                                    << s << k << QByteArray("\"a\"");

        // A semicolon starts a comment only at the beginning of a line, after blanks at most. The
        // integer reader therefore turns "5000 ; port" into 0.
        QTest::newRow("semicolon after a value is part of it")
            << Header + "Server=5000 ; note\n"
            << s << k << QByteArray("5000 ; note");
        QTest::newRow("commented key defines nothing") << Header + "  ;Server=x\nServer=h\n"
                                                       << s << k << QByteArray("h");
        QTest::newRow("commented key alone") << Header + ";Server=x\n" << s << k << QByteArray();
        QTest::newRow("commented section header defines nothing")
            << QByteArray(";[Server Settings]\nServer=x\n") << s << k << QByteArray();

        QTest::newRow("first key wins") << Header + "Server=a\nServer=b\n"
                                        << s << k << QByteArray("a");
        QTest::newRow("first key wins whatever its case") << Header + "SERVER=a\nserver=b\n"
                                                          << s << k << QByteArray("a");
        QTest::newRow("first matching section wins")
            << Header + "Server=a\n[server settings]\nServer=b\n"
            << s << k << QByteArray("a");
        // The search ends with the first section of the wanted name, even when the key is missing
        // there and a later section of the same name has it.
        QTest::newRow("later duplicate section not searched")
            << Header + "Port=1\n[Server Settings]\nServer=b\n"
            << s << k << QByteArray();
        QTest::newRow("key of another section not taken")
            << QByteArray("[Other]\nServer=x\n[Server Settings]\nPort=1\n[Third]\nServer=y\n") << s
            << k << QByteArray();
        QTest::newRow("key before any section belongs to none")
            << QByteArray("Server=x\n[Server Settings]\n") << s << k << QByteArray();
        QTest::newRow("section found after others")
            << QByteArray("[Other]\nServer=x\n[Server Settings]\nServer=h\n") << s << k
            << QByteArray("h");

        QTest::newRow("CR LF line ends") << QByteArray("[Other]\r\nServer=x\r\n[Server "
                                                       "Settings]\r\nPort=1\r\nServer=h\r\n")
                                         << s << k << QByteArray("h");
        QTest::newRow("lone CR line ends")
            << QByteArray("[Server Settings]\rPort=1\rServer=h\rNext=2\r") << s << k
            << QByteArray("h");
        QTest::newRow("mixed line ends") << QByteArray("[Other]\rServer=x\n[Server Settings]\r\n"
                                                       "Port=1\n\rServer=h")
                                         << s << k << QByteArray("h");
        QTest::newRow("last line without line end")
            << Header + "Server=h" << s << k << QByteArray("h");

        // 2047 bytes is the longest value handed back; the rows below test one byte at and over
        // this border and how the cut fits in with the removal of quotes.
        const QByteArray longest(2047, 'a');
        QTest::newRow("2047 characters kept whole") << Header + "Server=" + longest + "\n"
                                                    << s << k << longest;
        QTest::newRow("2048 characters cut to 2047") << Header + "Server=" + longest + "b\n"
                                                     << s << k << longest;
        QTest::newRow("2047 characters inside quotes kept whole")
            << Header + "Server=\"" + longest + "\"\n"
            << s << k << longest;
        // The order matters. The raw value has 1 + 2047 + 3 + 1 = 2052 characters; cutting it
        // first would lose the closing quote, and the opening one would then stay in the result.
        QTest::newRow("long quoted value cut after the quote is removed")
            << Header + "Server='" + longest + "bcd'\n"
            << s << k << longest;
        QTest::newRow("long value with trailing blanks") << Header + "Server=" + longest + "   \t\n"
                                                         << s << k << longest;

        QTest::newRow("line without equals ignored") << Header + "Server\nServer value\nServer=h\n"
                                                     << s << k << QByteArray("h");
        QTest::newRow("line without equals alone") << Header + "Server h\n"
                                                   << s << k << QByteArray();
        QTest::newRow("further equals belong to the value") << Header + "Server = a=b =\n"
                                                            << s << k << QByteArray("a=b =");
        // An empty value still counts as the first key: the search does not go on to Server=h.
        QTest::newRow("empty value") << Header + "Server=   \nServer=h\n" << s << k << QByteArray();

        QTest::newRow("empty file") << QByteArray() << s << k << QByteArray();
        QTest::newRow("missing section")
            << QByteArray("[Other]\nServer=x\n") << s << k << QByteArray();
        QTest::newRow("missing key") << Header + "Port=1\n" << s << k << QByteArray();
        // An empty key name finds nothing, even though the line "=x" has an empty name. An empty
        // section name is different: it stands for the keys before the first header, as the next
        // rows show.
        QTest::newRow("empty key name wanted") << Header + "=x\n" << s << "" << QByteArray();
        QTest::newRow("empty section name wanted")
            << QByteArray("Server=x\n[]\nServer=y\n") << "" << k << QByteArray("x");
        QTest::newRow("empty section name: keys before the first header")
            << QByteArray("Port=1\nServer=x\n[Server Settings]\nServer=y\n") << "" << k
            << QByteArray("x");
        QTest::newRow("empty section name: a later [] is not searched")
            << QByteArray("[Other]\nPort=1\n[]\nServer=y\n") << "" << k << QByteArray();
        QTest::newRow("blanks as the section name stand for the empty one")
            << QByteArray("Server=x\n") << " \t" << k << QByteArray("x");
        QTest::newRow("keys before the first header, named section wanted")
            << QByteArray("Server=x\n[Server Settings]\nServer=y\n") << s << k << QByteArray("y");

        QTest::newRow("UTF-8 byte-order mark before the first section")
            << "\xEF\xBB\xBF" + Header + "Server=h\r\n"
            << s << k << QByteArray("h");
        QTest::newRow("UTF-8 mark and a UTF-8 value")
            << "\xEF\xBB\xBF" + Header + "Server=h\xC3\xB4st\n"
            << s << k << QByteArray("h\xC3\xB4st");
        QTest::newRow("UTF-8 mark alone") << QByteArray("\xEF\xBB\xBF") << s << k << QByteArray();
        QTest::newRow("mark bytes after the start are text")
            << Header + "Server=\xEF\xBB\xBFh\n"
            << s << k << QByteArray("\xEF\xBB\xBFh");
        // Two of the three mark bytes are not skipped, so the line does not start with a bracket
        // and no section is opened.
        QTest::newRow("half a mark is text")
            << QByteArray("\xEF\xBB[Server Settings]\nServer=h\n") << s << k << QByteArray();
        QTest::newRow("UTF-16LE with mark, value back as UTF-8")
            << Utf16(QStringLiteral("[Server Settings]\r\nServer=h\u00F4st-\u20AC\r\n")) << s << k
            << QByteArray("h\xC3\xB4st-\xE2\x82\xAC");
        QTest::newRow("UTF-16LE names in lower case, last line without end")
            << Utf16(QStringLiteral("[server settings]\nport=6001")) << s << "Port"
            << QByteArray("6001");
        QTest::newRow("UTF-16BE with mark")
            << Utf16(QStringLiteral("[Server Settings]\r\nServer=h\u00F4st\r\n"), true) << s << k
            << QByteArray("h\xC3\xB4st");
        // The four UTF-8 bytes become the surrogates D834 DD1E in the file. The reader has to join
        // the two again, or it could not give the same four bytes back.
        QTest::newRow("UTF-16 character outside the basic plane")
            << Utf16(QString::fromUtf8("[Server Settings]\nServer=\xF0\x9D\x84\x9E\n")) << s << k
            << QByteArray("\xF0\x9D\x84\x9E");
        // U+D800 has no second half after it and comes back as U+FFFD, the bytes EF BF BD. The
        // expected literal is split because b is a hex digit and would otherwise be read as part
        // of the escape before it.
        QTest::newRow("UTF-16 lone surrogate becomes the replacement character")
            << Utf16(QStringLiteral("[Server Settings]\nServer=a") + QChar(0xD800) +
                     QStringLiteral("b\n"))
            << s << k
            << QByteArray("a\xEF\xBF\xBD"
                          "b");
        QTest::newRow("UTF-16 NUL ends the value")
            << Utf16(QStringLiteral("[Server Settings]\nServer=ab") + QChar(0) +
                     QStringLiteral("cd\n"))
            << s << k << QByteArray("ab");
        // Mark and text make an even number of bytes, so the added "c" is half a code unit and
        // cannot be decoded.
        QTest::newRow("UTF-16 odd last byte dropped")
            << Utf16(QStringLiteral("[Server Settings]\nServer=ab")) + "c" << s << k
            << QByteArray("ab");
        // The limit counts UTF-8 bytes. 1023 characters of 2 bytes make 2046, and the 3-byte euro
        // sign would end at 2049. A cut at byte 2047 would leave one stray byte of it, so the
        // whole character goes and 2046 bytes remain.
        QTest::newRow("UTF-16 value cut to whole characters")
            << Utf16(QStringLiteral("[Server Settings]\nServer=") + QString(1023, QChar(0xE9)) +
                     QChar(0x20AC) + QStringLiteral("\n"))
            << s << k << QString(1023, QChar(0xE9)).toUtf8();
        // Dropping the two mark bytes leaves a zero byte after each letter, so neither the section
        // name nor the key name matches.
        QTest::newRow("UTF-16 text without a mark is read as bytes")
            << Utf16(QStringLiteral("[Server Settings]\nServer=h\n")).mid(2) << s << k
            << QByteArray();

        QTest::newRow("DOS end-of-file byte after a value")
            << Header + "Port=5000\x1A" << s << "Port" << QByteArray("5000");
        QTest::newRow("DOS end-of-file byte on a line of its own")
            << Header + "Server=h\r\n\x1A" << s << k << QByteArray("h");
        // The byte 1A is trimmed from the ends of names just as a blank is, here before and after
        // the key name and before the closing bracket.
        QTest::newRow("DOS end-of-file byte around names")
            << QByteArray("[Server Settings\x1A]\n\x1AServer\x1A=h\n") << s << k << QByteArray("h");

        QTest::newRow("NUL byte ends the value")
            << Header + Bytes("Server=ab\0cd\n") << s << k << QByteArray("ab");
        // Trimming comes before the cut at the NUL byte. When the value is trimmed, the blank
        // after "ab" is not at its end, so it survives the cut that follows.
        QTest::newRow("blanks before a NUL byte stay in the value")
            << Header + Bytes("Server=ab \0 \n") << s << k << QByteArray("ab ");
        // The cut at the NUL byte comes before the quotes are removed: what is left is "ab with an
        // opening quote only, which stays. Removing the pair first would have given ab.
        QTest::newRow("NUL byte ends the value before its closing quote")
            << Header + Bytes("Server=\"ab\0\"\n") << s << k << QByteArray("\"ab");
        // The NUL byte neither ends the name nor is skipped: the key is not "Server", and the next
        // line gives the value.
        QTest::newRow("NUL byte inside a key name")
            << Header + Bytes("Ser\0ver=x\nServer=h\n") << s << k << QByteArray("h");
        QTest::newRow("NUL byte inside a section name")
            << Bytes("[Server\0 Settings]\nServer=x\n") << s << k << QByteArray();

        // A fixed seed gives the same garbage on each run, so a failure can be repeated.
        QRandomGenerator random(20261220);
        QByteArray garbage(64 * 1024, '\0');
        for (char& byte : garbage)
            byte = static_cast<char>(random.bounded(256));
        // The line end after the garbage puts the header on a line of its own; otherwise it would
        // be the tail of the last garbage line and open no section.
        QTest::newRow("binary garbage before the section") << garbage + "\n" + Header + "Server=h\n"
                                                           << s << k << QByteArray("h");
        QTest::newRow("binary garbage only") << garbage << s << k << QByteArray();

        // Each round adds 27 bytes, so the wanted section comes after more than 388,000 others,
        // each with a key of the wanted name, and still lies within the read limit.
        QByteArray manyLines;
        while (manyLines.size() < 10 * 1024 * 1024)
            manyLines += "[Other]\r\nServer=elsewhere\r\n";
        QTest::newRow("10 MB of other sections first") << manyLines + Header + "Server=h\n"
                                                       << s << k << QByteArray("h");
        QTest::newRow("10 MB value") << Header + "Server=" + TenMegabytes('v') + "\n"
                                     << s << k << QByteArray(2047, 'v');
        // The over-long name must be passed over as one line, with the search going on at the line
        // after it.
        QTest::newRow("10 MB key name") << Header + TenMegabytes('k') + "=x\nServer=h\n"
                                        << s << k << QByteArray("h");
        QTest::newRow("10 MB section name")
            << "[" + TenMegabytes('n') + "]\nServer=x\n" + Header + "Server=h\n"
            << s << k << QByteArray("h");
        // 2 x 6 MB: the line stays within the read limit.
        QTest::newRow("6 MB of blanks on each side of a value")
            << Header + "Server=" + QByteArray(6 * 1024 * 1024, ' ') + "h" +
                   QByteArray(6 * 1024 * 1024, '\t') + "\n"
            << s << k << QByteArray("h");
        QTest::newRow("10 MB without a line end") << TenMegabytes('\0') << s << k << QByteArray();

        const QByteArray beyond = BeyondTheReadLimit();
        QTest::newRow("key beyond the read limit not read") << beyond + Header + "Server=h\n"
                                                            << s << k << QByteArray();
        // The filler line ends 2499 bytes before the limit and "Server=" takes 7, so 2492 bytes of
        // the value lie within the limit. That is more than the 2047 a value can have, yet nothing
        // is returned, because a line counts only when it is read to its end.
        QByteArray crossing = Header;
        crossing += QByteArray(16 * 1024 * 1024 - crossing.size() - 2500, ';') + "\n";
        crossing += "Server=" + QByteArray(3000, 'v');
        QTest::newRow("value running past the read limit not read")
            << crossing + "\n"
            << s << k << QByteArray();
        // The line end is the first byte after the limit. The reader cannot see whether the value
        // goes on, so it drops the line; in the next row the line end is the last byte within the
        // limit and the line counts.
        QTest::newRow("value ending at the read limit, its line end beyond")
            << Limited(Header, "Server=h") + "\n" << s << k << QByteArray();
        QTest::newRow("line ending within the read limit is read")
            << Limited(Header, "Server=h\n") + "; more\n" << s << k << QByteArray("h");
        // Here the file itself ends at the limit, which completes the last line. The reader has to
        // tell this from a file that goes on, as two rows above.
        QTest::newRow("file of exactly the read limit, no last line end")
            << Limited(Header, "Server=h") << s << k << QByteArray("h");
    }
    // Checks each row twice, through the reader for one key and through the reader for a list of
    // keys, so the two cannot drift apart in how they treat a file.
    void readString() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        WriteConfig(content);
        const std::string value =
            ReadConfigString(m_path, section.toStdString(), key.toStdString());
        // Compared as byte arrays with their lengths, so a NUL byte wrongly left in a value would
        // show as a difference.
        QCOMPARE(QByteArray::fromStdString(value), expected);
        // Asked among others in one read, each key gives what it gives alone.
        const std::vector<TConfigKey> keys{{"Server Settings", "Port"},
                                           {section.toStdString(), key.toStdString()},
                                           {"Options", "FollowPlugging"},
                                           {"Server Settings", ""},
                                           {"Server Settings", "Server"}};
        // The answers come in the order of the keys, so the row's own key is at index 1. In most
        // rows it is asked for again at index 4, and both places must be filled.
        const std::vector<std::string> values = ReadConfigStrings(m_path, keys);
        // Has to come before the values are indexed: when the sizes differ, QCOMPARE leaves the
        // function and nothing is read past the end.
        QCOMPARE(values.size(), keys.size());
        QCOMPARE(QByteArray::fromStdString(values[1]), expected);
        for (std::size_t i = 0; i < keys.size(); ++i)
            QCOMPARE(values[i], ReadConfigString(m_path, keys[i].Section, keys[i].Key));
    }

    // The rows carry only a kind, because the test itself has to build the path and what stands at
    // it.
    void unreadablePathGivesEmpty_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("path under a missing folder") << "under missing folder";
        QTest::newRow("folder standing at the path") << "folder";
        QTest::newRow("FIFO standing at the path") << "fifo";
    }
    void unreadablePathGivesEmpty() {
        QFETCH(QString, kind);
        // Right as it is for the kind "missing", since init() has just removed the file at this
        // path.
        std::string path = m_path;
        if (kind == "under missing folder") {
            path = m_dir.filePath(QStringLiteral("missing/Vantrel.ini")).toStdString();
        } else if (kind == "folder") {
            path = m_dir.filePath(QStringLiteral("folder.ini")).toStdString();
            QVERIFY(QDir().mkpath(QString::fromStdString(path)));
        } else if (kind == "fifo") {
            // Opening a FIFO for reading normally blocks until something opens it for writing, and
            // nothing does here. A reader that simply opened the path would hang the test instead
            // of returning empty.
            path = m_dir.filePath(QStringLiteral("fifo.ini")).toStdString();
            // mkfifo fails when something already stands at the path, so the path is cleared
            // first.
            QFile::remove(QString::fromStdString(path));
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        }
        QCOMPARE(ReadConfigString(path, "Server Settings", "Server"), std::string());
        QCOMPARE(ReadConfigInteger(path, "Server Settings", "Port"), 0);
    }

    // The same path is rewritten and then removed between reads, so a value kept from an earlier
    // read would show up at once.
    void eachReadOpensTheFileAgain() {
        WriteConfig(Header + "Server=first\nPort=1\n");
        QCOMPARE(ReadConfigString(m_path, "Server Settings", "Server"), std::string("first"));
        QCOMPARE(ReadConfigInteger(m_path, "Server Settings", "Port"), 1);
        WriteConfig(Header + "Server=second\nPort=2\n");
        QCOMPARE(ReadConfigString(m_path, "Server Settings", "Server"), std::string("second"));
        QCOMPARE(ReadConfigInteger(m_path, "Server Settings", "Port"), 2);
        QVERIFY(QFile::remove(QString::fromStdString(m_path)));
        QCOMPARE(ReadConfigString(m_path, "Server Settings", "Server"), std::string());
    }

    // Whatever is not a whole number within 32 bits is expected to give 0, not the nearest bound
    // or the digits read so far. The result alone therefore does not tell a bad value from a real
    // 0.
    void readInteger_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("8080") << 8080;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("leading zeros are still decimal") << QByteArray("0123") << 123;
        QTest::newRow("plus sign") << QByteArray("+17") << 17;
        QTest::newRow("minus sign") << QByteArray("-17") << -17;
        QTest::newRow("highest") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("lowest") << QByteArray("-2147483648") << int(INT32_MIN);
        QTest::newRow("above highest") << QByteArray("2147483648") << 0;
        QTest::newRow("below lowest") << QByteArray("-2147483649") << 0;
        // This is ten times 2 to the power of 64, plus 1. A sum that wrapped round in 64 bits
        // would come out as 1 and look like a valid number.
        QTest::newRow("far beyond 64 bits") << QByteArray("184467440737095516161") << 0;
        // Blanks before the number are skipped, but a tab there or a blank after the number makes
        // it invalid, as the next two rows show. The quotes are needed to bring such characters
        // past the trimming of the value.
        QTest::newRow("leading blanks inside quotes") << QByteArray("\"  -42\"") << -42;
        QTest::newRow("leading tab inside quotes") << QByteArray("\"\t42\"") << 0;
        QTest::newRow("trailing blank inside quotes") << QByteArray("\"42 \"") << 0;
        QTest::newRow("quoted number") << QByteArray("'8080'") << 8080;

        // The markers $, x, X, 0x and 0X all start a hex number: 1F90 is 4096 + 3840 + 144 = 8080.
        QTest::newRow("dollar marker") << QByteArray("$1F90") << 8080;
        QTest::newRow("x marker") << QByteArray("x1f90") << 8080;
        QTest::newRow("X marker") << QByteArray("X1F90") << 8080;
        QTest::newRow("0x marker") << QByteArray("0x1F90") << 8080;
        QTest::newRow("0X marker, mixed case digits") << QByteArray("0XaBcD") << 0xABCD;
        // Hex digits give the 32-bit pattern, which is then read as a signed number. Hex values
        // above 7FFFFFFF are thus accepted and come out negative, while the decimal 2147483648 is
        // refused.
        QTest::newRow("eight F digits are -1") << QByteArray("0xFFFFFFFF") << -1;
        QTest::newRow("top bit set") << QByteArray("$80000000") << int(INT32_MIN);
        // The value decides about the width, not the count of digits: twelve digits are fine here,
        // while nine with a leading 1 in the next row need 33 bits and give 0.
        QTest::newRow("leading zeros in hex") << QByteArray("0x0000000000FF") << 255;
        QTest::newRow("hex wider than 32 bits") << QByteArray("$100000000") << 0;
        QTest::newRow("hex far wider than 64 bits") << QByteArray("x1000000000000000000") << 0;
        QTest::newRow("minus before hex negates") << QByteArray("-$10") << -16;
        QTest::newRow("plus before hex") << QByteArray("+0x10") << 16;
        // The sign is applied after the pattern is read: FFFFFFFF is -1, and negated it is 1.
        QTest::newRow("minus before eight F digits") << QByteArray("-0xFFFFFFFF") << 1;
        // The lowest 32-bit number has no positive counterpart, so negating it has to wrap round
        // to itself.
        QTest::newRow("minus before top bit pattern") << QByteArray("-$80000000") << int(INT32_MIN);

        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("word") << QByteArray("abc") << 0;
        QTest::newRow("hex digits without marker") << QByteArray("FFFFFFFF") << 0;
        QTest::newRow("digits then letter") << QByteArray("12a") << 0;
        QTest::newRow("inner blank") << QByteArray("1 2") << 0;
        QTest::newRow("blank after sign") << QByteArray("- 5") << 0;
        QTest::newRow("two signs") << QByteArray("--5") << 0;
        QTest::newRow("sign alone") << QByteArray("+") << 0;
        QTest::newRow("marker alone") << QByteArray("$") << 0;
        QTest::newRow("0x alone") << QByteArray("0x") << 0;
        QTest::newRow("sign and marker alone") << QByteArray("-x") << 0;
        QTest::newRow("bad hex digit") << QByteArray("0x1G") << 0;
        QTest::newRow("marker after a digit") << QByteArray("00x10") << 0;
        QTest::newRow("decimal point") << QByteArray("1.5") << 0;
        QTest::newRow("exponent") << QByteArray("1e3") << 0;
        QTest::newRow("comment after the number") << QByteArray("5000 ; port") << 0;
    }
    void readInteger() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        WriteConfig(Header + "Port=" + value + "\r\n");
        QCOMPARE(ReadConfigInteger(m_path, "Server Settings", "Port"), std::int32_t{expected});
    }

    // The same 0 as for a bad value, which is why the settings built on this reader can treat 0 as
    // "not given".
    void missingIntegerIsZero() {
        WriteConfig(Header + "Other=5\n");
        QCOMPARE(ReadConfigInteger(m_path, "Server Settings", "Port"), 0);
    }

    void readServerSettings_data() {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        // EXPECTED_DEFAULT_HOST has to be a string literal, as QStringLiteral does not take a
        // variable.
        const QString fallback = QStringLiteral(EXPECTED_DEFAULT_HOST);

        QTest::newRow("no file") << false << QByteArray() << fallback << 5000 << 30000;
        QTest::newRow("empty file") << true << QByteArray() << fallback << 5000 << 30000;
        QTest::newRow("all three given")
            << true << Header + "Server=127.0.0.1\r\nPort=6001\r\nConnectTimeoutMS=1500\r\n"
            << "127.0.0.1" << 6001 << 1500;
        // A port of 0 counts as not given and is replaced by the default 5000, as are a missing
        // port and one that is not a number.
        QTest::newRow("port 0") << true << Header + "Port=0\n" << fallback << 5000 << 30000;
        QTest::newRow("port in hex") << true << Header + "Port=0x1F90\n"
                                     << fallback << 8080 << 30000;
        QTest::newRow("port not a number") << true << Header + "Port=eighty\n"
                                           << fallback << 5000 << 30000;
        QTest::newRow("time-out 250") << true << Header + "ConnectTimeoutMS=250\n"
                                      << fallback << 5000 << 250;
        QTest::newRow("time-out empty") << true << Header + "ConnectTimeoutMS=\n"
                                        << fallback << 5000 << 30000;
        QTest::newRow("names in lower case")
            << true
            << QByteArray("[server settings]\nserver=vantrel-host\nport=6002\n"
                          "connecttimeoutms=700\n")
            << "vantrel-host" << 6002 << 700;
        // Only 0 is replaced by a default. Negative numbers pass through, so whoever uses the
        // settings has to expect them.
        QTest::newRow("negative values handed on")
            << true << Header + "Port=-1\nConnectTimeoutMS=-250\n"
            << fallback << -1 << -250;
        QTest::newRow("empty quoted host") << true << Header + "Server=\"\"\n"
                                           << fallback << 5000 << 30000;
        QTest::newRow("UTF-8 byte-order mark")
            << true << "\xEF\xBB\xBF" + Header + "Server=127.0.0.1\r\nPort=6001\r\n"
            << "127.0.0.1" << 6001 << 30000;
        QTest::newRow("UTF-16LE file")
            << true
            << Utf16(QStringLiteral("[Server Settings]\r\nServer=127.0.0.1\r\nPort=6001\r\n"
                                    "ConnectTimeoutMS=700\r\n"))
            << "127.0.0.1" << 6001 << 700;
        QTest::newRow("port followed by the DOS end-of-file byte")
            << true << Header + "Port=5001\r\n\x1A" << fallback << 5001 << 30000;
        QTest::newRow("settings in another section")
            << true << QByteArray("[Settings]\nServer=elsewhere\nPort=1\nConnectTimeoutMS=2\n")
            << fallback << 5000 << 30000;
        // The file says Port=6008, but the limit falls after "Port=600". Taking the cut line would
        // give the believable but wrong port 600; the default is expected instead, while the
        // time-out from before the limit is kept.
        QTest::newRow("port cut by the read limit")
            << true << Limited(Header + "ConnectTimeoutMS=700\n", "Port=600") + "8\n"
            << fallback << 5000 << 700;
    }
    void readServerSettings() {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, timeout);
        if (fileExists)
            WriteConfig(content);
        // None of the rows expects these values, so a field that the reader fails to set, even to
        // its default, is noticed.
        ServerSettings = TServerSettings{"stale", 1, 1};
        ReadServerSettings(m_path);
        // The path is recorded even when no file stands there, as in the first row.
        QCOMPARE(ConfigFilePath, m_path);
        QCOMPARE(QString::fromStdString(ServerSettings.Host), host);
        QCOMPARE(ServerSettings.Port, std::int32_t{port});
        QCOMPARE(ServerSettings.ConnectTimeoutMs, std::int32_t{timeout});
        // The program's one read at start-up gives the same.
        ServerSettings = TServerSettings{"stale", 1, 1};
        // Cleared so that the check below proves that ReadProgramSettings() sets the path itself
        // and does not live on what the call before left.
        ConfigFilePath.clear();
        const TProgramSettings settings = ReadProgramSettings(m_path);
        QCOMPARE(ConfigFilePath, m_path);
        // The server settings must come back in the returned struct and also land in the global,
        // with the same values.
        for (const TServerSettings& read : {settings.Server, ServerSettings}) {
            QCOMPARE(QString::fromStdString(read.Host), host);
            QCOMPARE(read.Port, std::int32_t{port});
            QCOMPARE(read.ConnectTimeoutMs, std::int32_t{timeout});
        }
    }

    void followPluggingOption_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << QByteArray("[Options]\r\nFollowPlugging=1\r\n") << true;
        QTest::newRow("names in lower case") << QByteArray("[options]\nfollowplugging=1\n") << true;
        QTest::newRow("0 is off") << QByteArray("[Options]\nFollowPlugging=0\n") << false;
        // "yes" reads as the integer 0, and 0 means off.
        QTest::newRow("not a number is off")
            << QByteArray("[Options]\nFollowPlugging=yes\n") << false;
        QTest::newRow("no key") << Header + "Server=h\n" << false;
        QTest::newRow("in another section") << Header + "FollowPlugging=1\n" << false;
    }
    void followPluggingOption() {
        QFETCH(QByteArray, content);
        QFETCH(bool, on);
        WriteConfig(content);
        QCOMPARE(ReadFollowPlugging(m_path), on);
        QCOMPARE(ReadProgramSettings(m_path).FollowPlugging, on);
        // No test writes a file of this name, so this covers the answer for a file that does not
        // exist.
        QVERIFY(!ReadFollowPlugging(m_dir.filePath(QStringLiteral("missing.ini")).toStdString()));
    }

    void keepCheckingOptions_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("spanSeconds");
        QTest::newRow("defaults") << Header + "Server=h\n" << 1000 << 300;
        // Numbers here may be hex as elsewhere: $3C is 3 * 16 + 12 = 60 seconds.
        QTest::newRow("both given")
            << QByteArray("[Options]\nKeepCheckingIntervalMS=250\nKeepCheckingSpanS=$3C\n") << 250
            << 60;
        // A value out of range is replaced by the default and not moved to the nearest bound: 5
        // becomes 1000 and 100000 becomes 300.
        QTest::newRow("out of range gives the default")
            << QByteArray("[Options]\nKeepCheckingIntervalMS=5\nKeepCheckingSpanS=100000\n")
            << 1000 << 300;
        QTest::newRow("negative gives the default")
            << QByteArray("[Options]\nKeepCheckingIntervalMS=-1000\n") << 1000 << 300;
        QTest::newRow("in another section")
            << Header + "KeepCheckingIntervalMS=250\n" << 1000 << 300;
    }
    void keepCheckingOptions() {
        QFETCH(QByteArray, content);
        QFETCH(int, intervalMs);
        QFETCH(int, spanSeconds);
        WriteConfig(content);
        // Runs the same checks on the reader for these options alone and on the one that reads the
        // whole program's settings.
        for (const TKeepCheckingSettings& settings :
             {ReadKeepCheckingSettings(m_path), ReadProgramSettings(m_path).KeepChecking}) {
            QCOMPARE(settings.IntervalMs, intervalMs);
            QCOMPARE(settings.SpanSeconds, spanSeconds);
        }
    }

    // Without an argument the reader looks for the file in the folder of the running executable.
    // The test has to write there, outside its temporary folder, so that folder must be writable,
    // and a file of that name already in it is overwritten and removed.
    void readServerSettingsBesideExecutable() {
        const QString path = QCoreApplication::applicationDirPath() + "/Vantrel.ini";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Header + "Server=beside-host\nPort=6003\nConnectTimeoutMS=900\n");
        // Closing writes out what QFile still holds in its buffer; without it the reader could
        // find an empty file.
        file.close();
        ReadServerSettings();
        // Removed before the comparisons, because a failing QCOMPARE leaves the function at once
        // and the file would stay beside the executable for later runs.
        QFile::remove(path);
        QCOMPARE(QString::fromStdString(ConfigFilePath), path);
        QCOMPARE(ServerSettings.Host, std::string("beside-host"));
        QCOMPARE(ServerSettings.Port, 6003);
        QCOMPARE(ServerSettings.ConnectTimeoutMs, 900);
    }

private:
    // Truncating replaces the former content, also when the new one is shorter. The file is closed
    // when the function returns, so the bytes are on their way to the reader before a test calls
    // it.
    void WriteConfig(const QByteArray& content) {
        QFile file(QString::fromStdString(m_path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    // One folder for the whole run, deleted with its content when the test object goes. init()
    // removes only the file at m_path, so the folder and the FIFO made for the unreadable paths
    // stay until then.
    QTemporaryDir m_dir;
    // Set by init() and kept as a std::string, the type the config functions are called with; Qt's
    // file calls need it converted back.
    std::string m_path;
};

// Creates a QCoreApplication, so the tests need no display while applicationDirPath() still works.
// The moc include after it is needed because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
