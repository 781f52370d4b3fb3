/*
 * Checks the text helpers byte by byte: reading UTF-8, escaping what should not be shown raw,
 * finding ASCII controls, writing hexadecimal and joining. The tables hold QByteArray where bytes
 * matter, so malformed UTF-8 and NUL reach the helpers unchanged, and the tests pass them on as a
 * view with an explicit size. Rules for the escaper cannot stand in a table as they are, so a row
 * gives a name and RuleNamed turns it into a rule.
 */
#include <QTest>

#include <string>
#include <string_view>
#include <vector>

#include "sys/Text.h"

namespace {

// Gives a character its own escape, or an empty text to leave it to the rest of the rule. Both
// results are literals, so the returned view stays valid after the call.
std::string_view QuoteOwn(char c) {
    return c == '"' ? "\\\"" : "";
}

// One rule of each kind the outputs use.
TTextRule RuleNamed(const QByteArray& name) {
    // The default rule writes controls and malformed bytes as \x and two digits, and leaves a
    // quote alone.
    if (name == "hex")
        return {};
    if (name == "replacement")
        return {TTextRule::TShow::Replacement, TTextRule::TShow::Replacement, "\\x", nullptr};
    if (name == "as is")
        return {TTextRule::TShow::AsIs, TTextRule::TShow::AsIs, "\\x", nullptr};
    // This rule tells the first two fields apart: the first is for control characters, the second
    // for malformed bytes. The third is the text put before the hex digits, and the fourth an
    // optional function for single characters.
    if (name == "controls as is, malformed replaced")
        return {TTextRule::TShow::AsIs, TTextRule::TShow::Replacement, "\\x", nullptr};
    if (name == "doubled backslash, quote of its own")
        return {TTextRule::TShow::Hex, TTextRule::TShow::Hex, "\\\\x", QuoteOwn};
    // Reached by any name not listed above, such as "other prefix" in the table. It shows that the
    // prefix is free text: a tab becomes <09.
    return {TTextRule::TShow::Hex, TTextRule::TShow::Hex, "<", QuoteOwn};
}

} // namespace

// The text helpers every output builds on: one UTF-8 reader, one escaper,
// one hexadecimal formatter, one join.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void utf8SequenceLength_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("length");
        // The length is 0 wherever no whole, valid sequence starts at the position, which includes
        // the position just past the end. The rows go in pairs around each limit, the last value
        // accepted and the first refused.
        QTest::newRow("ASCII") << QByteArray("a") << 0 << 1;
        // The size is given because the constructor would otherwise stop at the NUL and make an
        // empty array.
        QTest::newRow("NUL is ASCII") << QByteArray("\0", 1) << 0 << 1;
        QTest::newRow("past the end") << QByteArray("a") << 1 << 0;
        QTest::newRow("U+0080, the lowest of two bytes") << QByteArray("\xc2\x80") << 0 << 2;
        QTest::newRow("U+07FF, the highest of two") << QByteArray("\xdf\xbf") << 0 << 2;
        // C1 BF would decode to 0x7F, which fits in one byte. A longer form than needed is not
        // valid UTF-8, and the same holds for E0 9F BF (0x7FF) and F0 8F BF BF (0xFFFF) below.
        QTest::newRow("overlong two bytes") << QByteArray("\xc1\xbf") << 0 << 0;
        QTest::newRow("U+0800, the lowest of three") << QByteArray("\xe0\xa0\x80") << 0 << 3;
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << 0 << 0;
        QTest::newRow("U+D7FF, below the surrogates") << QByteArray("\xed\x9f\xbf") << 0 << 3;
        // ED A0 80 would decode to 0xD800, the first of the surrogates, which UTF-8 does not
        // allow. ED 9F BF, one below, still counts as three bytes.
        QTest::newRow("U+D800, a surrogate") << QByteArray("\xed\xa0\x80") << 0 << 0;
        QTest::newRow("U+FFFF") << QByteArray("\xef\xbf\xbf") << 0 << 3;
        QTest::newRow("U+10000, the lowest of four") << QByteArray("\xf0\x90\x80\x80") << 0 << 4;
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << 0 << 0;
        QTest::newRow("U+10FFFF, the highest") << QByteArray("\xf4\x8f\xbf\xbf") << 0 << 4;
        // F4 90 80 80 would be 0x110000, one more than the highest code point.
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << 0 << 0;
        QTest::newRow("lead byte F5") << QByteArray("\xf5\x80\x80\x80") << 0 << 0;
        QTest::newRow("a stray continuation byte") << QByteArray("\x80") << 0 << 0;
        QTest::newRow("cut short at the end") << QByteArray("a\xe2\x82") << 1 << 0;
        // The z stands where the fourth byte should be. It is no hex digit, so it also ends the
        // escape before it in the C++ literal.
        QTest::newRow("cut short by ASCII") << QByteArray("\xf0\x9f\x98z") << 0 << 0;
        QTest::newRow("in the middle of a text") << QByteArray("ab\xc3\xa9z") << 2 << 2;
    }
    void utf8SequenceLength() {
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        QFETCH(int, length);
        QCOMPARE(Utf8SequenceLength(std::string_view(text.constData(), std::size_t(text.size())),
                                    std::size_t(at)),
                 std::size_t(length));
    }

    // What a reader of chunks needs besides the length: a cut-off beginning
    // told from a broken one, and the code point.
    void readUtf8Char_data() {
        QTest::addColumn<QByteArray>("text");
        // The enum travels as an int, since a column type has to be known to Qt's type system.
        QTest::addColumn<int>("kind");
        QTest::addColumn<uint>("code");
        QTest::newRow("ASCII") << QByteArray("A") << int(TUtf8Kind::Whole) << 0x41u;
        QTest::newRow("U+00E9") << QByteArray("\xc3\xa9") << int(TUtf8Kind::Whole) << 0xe9u;
        QTest::newRow("U+2028") << QByteArray("\xe2\x80\xa8") << int(TUtf8Kind::Whole) << 0x2028u;
        QTest::newRow("U+1F600") << QByteArray("\xf0\x9f\x98\x80") << int(TUtf8Kind::Whole)
                                 << 0x1f600u;
        // E2 82 is Short because a further byte can still complete it: AC would make U+20AC. A
        // reader of chunks can keep such an end and wait for more.
        QTest::newRow("two of three bytes") << QByteArray("\xe2\x82") << int(TUtf8Kind::Short)
                                            << 0u;
        QTest::newRow("a lead byte alone") << QByteArray("\xf0") << int(TUtf8Kind::Short) << 0u;
        QTest::newRow("cut short by ASCII") << QByteArray("\xf0\x9f\x98z")
                                            << int(TUtf8Kind::Broken) << 0u;
        // Broken and not Short, although a byte is missing: after ED the second byte may go up to
        // 9F only, so nothing that follows could mend ED A0.
        QTest::newRow("a surrogate's beginning") << QByteArray("\xed\xa0")
                                                 << int(TUtf8Kind::Broken) << 0u;
        QTest::newRow("a stray continuation byte") << QByteArray("\x80") << int(TUtf8Kind::Broken)
                                                   << 0u;
    }
    void readUtf8Char() {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        QFETCH(uint, code);
        const TUtf8Char c =
            ReadUtf8Char(std::string_view(text.constData(), std::size_t(text.size())), 0);
        QCOMPARE(int(c.Kind), kind);
        QCOMPARE(uint(c.Code), code);
        // A row marked Whole must hold exactly one character, because its length is compared with
        // the size of the whole text. The other kinds have length 0 and code 0.
        QCOMPARE(c.Length, c.Kind == TUtf8Kind::Whole ? std::size_t(text.size()) : std::size_t(0));
    }

    void escapedText_data() {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        // One text with a case of each kind: ESC, the C1 control U+009B in two bytes, a quote, the
        // malformed byte FF, a valid two-byte letter, DEL and a line break.
        const QByteArray mixed("a\x1b[1m\xc2\x9b\"\xff\xc3\xa9\x7f\n");
        // Escapes go byte by byte, so the one control C2 9B becomes \xc2\x9b. The letter C3 A9
        // passes unchanged, as does the quote.
        QTest::newRow("hex") << QByteArray("hex") << mixed
                             << QByteArray("a\\x1b[1m\\xc2\\x9b\"\\xff\xc3\xa9\\x7f\\x0a");
        // EF BF BD is U+FFFD. Replacement also goes by bytes and not by characters, so C2 9B gives
        // two of them.
        QTest::newRow("replacement")
            << QByteArray("replacement") << mixed
            << QByteArray("a\xef\xbf\xbd[1m\xef\xbf\xbd\xef\xbf\xbd\"\xef\xbf\xbd\xc3\xa9"
                          "\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("as is") << QByteArray("as is") << mixed << mixed;
        QTest::newRow("controls as is, malformed replaced")
            << QByteArray("controls as is, malformed replaced") << mixed
            << QByteArray("a\x1b[1m\xc2\x9b\"\xef\xbf\xbd\xc3\xa9\x7f\n");
        // The quote takes its escape from QuoteOwn, with one backslash, while the controls get the
        // rule's prefix with two.
        QTest::newRow("doubled backslash, quote of its own")
            << QByteArray("doubled backslash, quote of its own") << mixed
            << QByteArray("a\\\\x1b[1m\\\\xc2\\\\x9b\\\"\\\\xff\xc3\xa9\\\\x7f\\\\x0a");
        QTest::newRow("a prefix of one's own")
            << QByteArray("other prefix") << QByteArray("\t\"") << QByteArray("<09\\\"");
        QTest::newRow("NUL inside")
            << QByteArray("hex") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
        // C2 9F is the last C1 control and is escaped. C2 A0 has the same lead byte but lies just
        // outside the range, so looking at C2 alone would not do.
        QTest::newRow("U+00A0 follows the C1 controls")
            << QByteArray("hex") << QByteArray("\xc2\x9f\xc2\xa0")
            << QByteArray("\\xc2\\x9f\xc2\xa0");
        // The valid beginning E2 82 is not swallowed together with what follows: both bytes are
        // escaped and the z is kept.
        QTest::newRow("a sequence cut short: each byte on its own")
            << QByteArray("hex") << QByteArray("\xe2\x82z") << QByteArray("\\xe2\\x82z");
        QTest::newRow("four bytes pass whole")
            << QByteArray("hex") << QByteArray("\xf0\x9f\x98\x80")
            << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("empty") << QByteArray("hex") << QByteArray() << QByteArray();
    }
    void escapedText() {
        QFETCH(QByteArray, rule);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        const std::string got = EscapedText(
            std::string_view(text.constData(), std::size_t(text.size())), RuleNamed(rule));
        QCOMPARE(QByteArray::fromStdString(got), shown);
    }

    void holdsAsciiControl_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("holds");
        QTest::newRow("plain") << QByteArray("ZX9R 0001") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("NUL") << QByteArray("a\0", 2) << true;
        QTest::newRow("unit separator 1F") << QByteArray("\x1f") << true;
        QTest::newRow("DEL") << QByteArray("\x7f") << true;
        // U+009B is a control to EscapedText but not here, where only 00 to 1F and 7F count.
        QTest::newRow("C1 in UTF-8 is not ASCII") << QByteArray("\xc2\x9b") << false;
        // Where char is signed, 9B and FF are negative, and a plain test for less than 0x20 would
        // take them for controls.
        QTest::newRow("8-bit byte") << QByteArray("\x9b\xff") << false;
    }
    void holdsAsciiControl() {
        QFETCH(QByteArray, text);
        QFETCH(bool, holds);
        QCOMPARE(HoldsAsciiControl(std::string_view(text.constData(), std::size_t(text.size()))),
                 holds);
    }

    void hexText_data() {
        QTest::addColumn<qulonglong>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("text");
        // The width is the least number of digits: 1 with width 4 gives 0001, but 0x1234 with
        // width 2 keeps its four digits. Digits are lower case and have no 0x in front.
        QTest::newRow("zero") << 0ULL << 1 << "0";
        QTest::newRow("zero, two digits") << 0ULL << 2 << "00";
        QTest::newRow("a byte") << 0x9bULL << 2 << "9b";
        QTest::newRow("wider than asked") << 0x1234ULL << 2 << "1234";
        QTest::newRow("a vendor id, four digits") << 0xfff0ULL << 4 << "fff0";
        QTest::newRow("padded") << 0x1ULL << 4 << "0001";
        QTest::newRow("no width") << 0xabcULL << 0 << "abc";
        QTest::newRow("64 bits") << 0xffffffffffffffffULL << 1 << "ffffffffffffffff";
    }
    void hexText() {
        QFETCH(qulonglong, value);
        QFETCH(int, width);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(HexText(value, std::size_t(width))), text);
    }

    void join_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << ", "
                              << "";
        QTest::newRow("one") << QStringList{"00"} << ", "
                             << "00";
        QTest::newRow("three") << QStringList{"00", "01", "02"} << ", "
                               << "00, 01, 02";
        // Empty parts still get their separators, so "", "a" and "" joined by a blank give " a "
        // and not "a".
        QTest::newRow("empty parts kept") << QStringList{"", "a", ""} << " "
                                          << " a ";
        QTest::newRow("no separator") << QStringList{"a", "b"} << ""
                                      << "ab";
    }
    void join() {
        QFETCH(QStringList, parts);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        std::vector<std::string> strings;
        for (const QString& part : parts)
            strings.push_back(part.toStdString());
        QCOMPARE(QString::fromStdString(Join(strings, separator.toStdString())), text);
        // Each part through the caller's own text.
        const std::string shown = Join(strings, separator.toStdString(),
                                       [](const std::string& part) { return "<" + part + ">"; });
        // Wraps the parts first and joins them with Qt's own join, so the callback must reach the
        // parts and not the separators: "00", "01", "02" give "<00>, <01>, <02>". An empty part
        // becomes "<>".
        QStringList expected;
        for (const QString& part : parts)
            expected << "<" + part + ">";
        QCOMPARE(QString::fromStdString(shown), expected.join(separator));
    }
};

// The tests need no window, so the main made here starts only a QCoreApplication.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
