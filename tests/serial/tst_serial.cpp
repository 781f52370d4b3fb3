/*
 * Checks the serial code from text settings up to following a chip across replugs, with
 * pseudo-terminals as ports, so no hardware is needed. The parsing, line end, termios and
 * formatting tests call plain functions or objects, while the port tests open the near node of a
 * TPtyPair and check the effect at its far end. One thread often plays both ends, so those loops
 * alternate sending and reading lest a full pty stall them. The follower tests script a fake
 * finder and a fake modem, and the last one runs the library's finder and change monitor on an
 * emulated USB tree. Where another process must hold a port, a forked child opens it and two pipes
 * fix the order of events.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "PtyPair.h"
#include "TempLog.h"
#include "device/ChipChanges.h"
#include "serial/ChipFollower.h"
#include "serial/PortTrouble.h"
#include "serial/ReceiveFormat.h"
#include "serial/SerialPort.h"
#include "serial/SerialSettings.h"
#include "serial/TermiosFrame.h"

namespace {

// The modem lines a pty lacks: what was set, and what the far end shows.
class TFakeModem : public IModemControl {
public:
    // Keeps the last value instead of touching a descriptor, so a test can read back what the port
    // or the follower asked for.
    bool SetDtr(int, bool on) override {
        Dtr = on;
        ++Sets;
        return true;
    }
    bool SetRts(int, bool on) override {
        Rts = on;
        ++Sets;
        return true;
    }
    // Always answers with Lines, so a test scripts the inputs by assigning to it; it never gives
    // the empty answer a real pty leads to.
    std::optional<TModemLines> Read(int) override { return Lines; }

    // Both outputs start raised, so a lowered one proves that a call came through, and one still
    // raised proves that it was left alone.
    bool Dtr = true;
    bool Rts = true;
    int Sets = 0;
    TModemLines Lines;
};

// A chip's port as the test plugs it: the serial number's port node, or none.
class TFakeFinder : public IPortFinder {
public:
    // The serial must match exactly, while an empty interface accepts whichever one the chip has.
    // An empty Node stands for an unplugged chip, so clearing it is how a test pulls the plug.
    std::optional<std::string> FindPort(const std::string& serial,
                                        const std::string& interface) override {
        // Counted before the match, so a fruitless search counts too and an unchanged number
        // proves that nobody looked.
        ++Asked;
        if (serial == Serial && (interface.empty() || interface == Interface) && !Node.empty())
            return Node;
        return std::nullopt;
    }
    std::string Serial;
    std::string Interface = "00";
    // Where the chip is found now; a test changes it between calls to move the chip to another
    // port.
    std::string Node;
    int Asked = 0;
};

// The 256 byte values in rising order, for tests that must show that no value is dropped or
// changed.
std::string AllBytes() {
    std::string bytes;
    // The counter is an int because a char could not count up to 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// The same size and seed give the same bytes in each run, since the standard fixes what mt19937
// produces, so a failure can be repeated.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Reads from the port until it has want bytes or waitMs of quiet.
std::string ReadPort(TSerialPort& port, std::size_t want, int waitMs = 2000) {
    // The result can be longer than want, as a single read takes up to 4096 bytes. It is shorter
    // after a timeout or a lost port, so callers compare the whole string.
    std::string got;
    char buffer[4096];
    while (got.size() < want) {
        pollfd p{port.Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            break;
        std::size_t count = 0;
        // WouldBlock goes round again to the poll; another status that is not Ok ends the wait
        // with what has come so far.
        const TIoStatus status = port.Read(buffer, sizeof buffer, &count);
        if (status == TIoStatus::Ok)
            got.append(buffer, count);
        else if (status != TIoStatus::WouldBlock)
            break;
    }
    return got;
}

// Gives null when the port does not open and prints the reason as a warning, so callers check the
// pointer before they use it.
std::unique_ptr<TSerialPort> OpenPort(const std::string& node, const TSerialSettings& settings = {},
                                      std::shared_ptr<IModemControl> modem = nullptr) {
    TOpenResult result = TSerialPort::Open(node, settings, std::move(modem));
    if (!result.Port)
        qWarning("open %s: %s", node.c_str(), result.Words.c_str());
    return std::move(result.Port);
}

// What a pseudo-terminal keeps of the settings: the rate, stop bits and
// flow control (it forces CS8 without parity; SetTermiosFrame is checked
// for those apart).
QString PtyView(const std::optional<TSerialSettings>& settings) {
    // A missing value becomes words of its own, so a comparison with real settings fails with
    // readable text instead of reading an empty optional.
    if (!settings)
        return QStringLiteral("no terminal");
    // For 9600 7E2 with hardware flow this gives "9600 stop 2 rtscts"; the data bits and parity
    // are left out because the pty would not give them back.
    return QStringLiteral("%1 stop %2 %3")
        .arg(settings->Baud)
        .arg(settings->StopBits)
        .arg(QString::fromLatin1(FlowName(settings->Flow)));
}

// Gives the first finding with this code. When there is none the result is a default one with an
// empty Code, which is how a caller tests for absence.
TFinding Finding(const std::vector<TFinding>& findings, const std::string& code) {
    for (const TFinding& finding : findings) {
        if (finding.Code == code)
            return finding;
    }
    return {};
}

// Who asks, for the check: a user of no group the node allows.
class TOutsider : public IIdentity {
public:
    // A fixed identity keeps the findings the same whoever runs the tests, root included. The
    // lookups below agree with it: 1000 is "someone" in both directions and the only group.
    TIdentity Identity() const override { return {1000, "someone", 1000, {1000}}; }
    std::vector<gid_t> DatabaseGroups(const TIdentity&) const override { return {1000}; }
    std::string GroupName(gid_t group) const override {
        // Only group 20 has a name here; other groups show as their number, so the answer does not
        // depend on the machine's group database.
        return group == 20 ? "dialout" : std::to_string(group);
    }
    std::string UserName(uid_t user) const override {
        return user == 1000 ? "someone" : std::to_string(user);
    }
    std::optional<uid_t> UserNamed(const std::string& name) const override {
        return name == "someone" ? std::optional<uid_t>(1000) : std::nullopt;
    }
    // Refuses each node whatever its mode, so the check comes to its no-access finding even when
    // the test process itself could open the node.
    bool MayReadWrite(const std::string&, const TNodeInfo&) const override { return false; }
};

} // namespace

// Lets these enums be columns of the test tables. The macro specialises a Qt template, so it
// stands outside the unnamed namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(TParity)
Q_DECLARE_METATYPE(TFlow)
Q_DECLARE_METATYPE(TLineEnd)

class TestSerial : public QObject {
    Q_OBJECT
private slots:
    // What the command line and the window accept, and the status line.
    void parseAndFormat_data() {
        // The columns hold the raw text a user types, so that refusals are tested as well as
        // values; parity and flow use the same words that ParityName and FlowName give back.
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("text"); // empty: refused
        QTest::newRow("default") << "115200"
                                 << "8"
                                 << "none"
                                 << "1"
                                 << "none"
                                 << "115200 8N1";
        QTest::newRow("7E2 hardware flow") << "9600"
                                           << "7"
                                           << "even"
                                           << "2"
                                           << "rtscts"
                                           << "9600 7E2 RTS/CTS";
        QTest::newRow("5 bits odd software flow") << "300"
                                                  << "5"
                                                  << "odd"
                                                  << "1"
                                                  << "xonxoff"
                                                  << "300 5O1 XON/XOFF";
        // 4000000 is the highest rate taken; the row with 4000001 below shows that the limit
        // itself still belongs to the range.
        QTest::newRow("mark") << "4000000"
                              << "6"
                              << "mark"
                              << "1"
                              << "none"
                              << "4000000 6M1";
        QTest::newRow("space, custom rate") << "12345"
                                            << "8"
                                            << "space"
                                            << "2"
                                            << "none"
                                            << "12345 8S2";
        QTest::newRow("rate above the top") << "4000001"
                                            << "8"
                                            << "none"
                                            << "1"
                                            << "none"
                                            << "";
        QTest::newRow("rate 0") << "0"
                                << "8"
                                << "none"
                                << "1"
                                << "none"
                                << "";
        // Only plain digits pass: a number reader that skips a sign or leading zeros would wrongly
        // take this row and the next.
        QTest::newRow("rate with a sign") << "+9600"
                                          << "8"
                                          << "none"
                                          << "1"
                                          << "none"
                                          << "";
        QTest::newRow("rate with a leading zero") << "09600"
                                                  << "8"
                                                  << "none"
                                                  << "1"
                                                  << "none"
                                                  << "";
        // Twenty nines do not fit in 64 bits, so the parser has to notice the overflow and not
        // wrap round to some rate that looks valid.
        QTest::newRow("rate far too long") << "99999999999999999999"
                                           << "8"
                                           << "none"
                                           << "1"
                                           << "none"
                                           << "";
        QTest::newRow("4 data bits") << "9600"
                                     << "4"
                                     << "none"
                                     << "1"
                                     << "none"
                                     << "";
        QTest::newRow("9 data bits") << "9600"
                                     << "9"
                                     << "none"
                                     << "1"
                                     << "none"
                                     << "";
        // The words are matched by exact case, and the last row shows that synonyms such as
        // "hardware" for "rtscts" are refused too.
        QTest::newRow("parity in capitals") << "9600"
                                            << "8"
                                            << "EVEN"
                                            << "1"
                                            << "none"
                                            << "";
        QTest::newRow("1.5 stop bits") << "9600"
                                       << "8"
                                       << "none"
                                       << "1.5"
                                       << "none"
                                       << "";
        QTest::newRow("flow by another name") << "9600"
                                              << "8"
                                              << "none"
                                              << "1"
                                              << "hardware"
                                              << "";
    }
    void parseAndFormat() {
        QFETCH(QString, baud);
        QFETCH(QString, data);
        QFETCH(QString, parity);
        QFETCH(QString, stop);
        QFETCH(QString, flow);
        QFETCH(QString, text);
        const auto b = ParseBaud(baud.toStdString());
        const auto d = ParseDataBits(data.toStdString());
        const auto p = ParseParity(parity.toStdString());
        const auto s = ParseStopBits(stop.toStdString());
        const auto f = ParseFlow(flow.toStdString());
        // One refused field refuses the whole row. Each refused row has a single wrong field, so a
        // failure points at one parser.
        const bool all = b && d && p && s && f;
        QCOMPARE(all, !text.isEmpty());
        // The values are read with * from here on, which is allowed only when all five are
        // present.
        if (!all)
            return;
        const TSerialSettings settings{*b, *d, *p, *s, *f};
        QVERIFY(ValidSettings(settings));
        QCOMPARE(QString::fromStdString(SettingsText(settings)), text);
        // The names must give back exactly what was parsed, so settings written out as words can
        // be read in again.
        QCOMPARE(QString::fromLatin1(ParityName(*p)), parity);
        QCOMPARE(QString::fromLatin1(FlowName(*f)), flow);
    }

    void standardBaudsAreInOrderAndInRange() {
        const auto bauds = StandardBauds();
        // With the list sorted, checking the two ends is enough to show that each rate lies
        // between 300 and MaxBaud.
        QCOMPARE(bauds.front(), 300u);
        QCOMPARE(bauds.back(), MaxBaud);
        QVERIFY(std::is_sorted(bauds.begin(), bauds.end()));
    }

    // Line ends: one per line end of the input, whichever the input had,
    // also when a "\r\n" is split between two chunks.
    void lineEnds_data() {
        QTest::addColumn<TLineEnd>("end");
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("lf to cr") << TLineEnd::Cr << QByteArrayList{"ATI\n"} << QByteArray("ATI\r");
        QTest::newRow("cr to crlf")
            << TLineEnd::CrLf << QByteArrayList{"a\rb\r"} << QByteArray("a\r\nb\r\n");
        // The "\r" that ends the first chunk and the "\n" that starts the second are one line end,
        // so "a" is followed by a single "\n" in the output and not by two.
        QTest::newRow("crlf split between chunks to lf")
            << TLineEnd::Lf << QByteArrayList{"a\r", "\nb\r\n"} << QByteArray("a\nb\n");
        // Only "\r\n" counts as a pair. Two "\n" are two line ends, so an empty line is not
        // swallowed.
        QTest::newRow("two empty lines stay two")
            << TLineEnd::Cr << QByteArrayList{"\n\n"} << QByteArray("\r\r");
        QTest::newRow("none drops them")
            << TLineEnd::None << QByteArrayList{"x\r\ny\n"} << QByteArray("xy");
        // The length 3 is given because a QByteArray made from the bare literal would stop at its
        // leading NUL.
        QTest::newRow("other bytes untouched")
            << TLineEnd::Lf << QByteArrayList{QByteArray("\0\xff\t", 3)}
            << QByteArray("\0\xff\t", 3);
    }
    void lineEnds() {
        QFETCH(TLineEnd, end);
        QFETCH(QByteArrayList, chunks);
        QFETCH(QByteArray, sent);
        // One translator serves all the chunks of a row, because it has to remember whether the
        // last chunk ended in "\r".
        TLineEndTranslator translator(end);
        std::string out;
        for (const QByteArray& chunk : chunks)
            translator.Translate(std::string_view(chunk.constData(), size_t(chunk.size())), out);
        QCOMPARE(QByteArray::fromStdString(out), sent);
        // Each line end's name must parse back to the same value, checked here for every kind the
        // table uses.
        QCOMPARE(ParseLineEnd(LineEndName(end)), std::optional<TLineEnd>(end));
    }

    // The settings reach the port, read back with tcgetattr on a descriptor
    // of its own; custom rates through termios2.
    void settingsReachThePort_data() {
        QTest::addColumn<uint>("baud");
        QTest::addColumn<int>("data");
        QTest::addColumn<TParity>("parity");
        QTest::addColumn<int>("stop");
        QTest::addColumn<TFlow>("flow");
        QTest::newRow("115200 8N1") << 115200u << 8 << TParity::None << 1 << TFlow::None;
        QTest::newRow("9600 7E2 RTS/CTS") << 9600u << 7 << TParity::Even << 2 << TFlow::RtsCts;
        QTest::newRow("300 5O1 XON/XOFF") << 300u << 5 << TParity::Odd << 1 << TFlow::XonXoff;
        QTest::newRow("6 bits mark") << 57600u << 6 << TParity::Mark << 1 << TFlow::None;
        QTest::newRow("space") << 4000000u << 8 << TParity::Space << 1 << TFlow::None;
        // No termios speed constant stands for 250000, nor for 12345 or 1 below, so these rows
        // fail if the rate is forced into the nearest standard one.
        QTest::newRow("custom 250000") << 250000u << 8 << TParity::None << 1 << TFlow::None;
        QTest::newRow("custom 12345 7O2") << 12345u << 7 << TParity::Odd << 2 << TFlow::RtsCts;
        QTest::newRow("custom 1") << 1u << 8 << TParity::None << 1 << TFlow::None;
    }
    void settingsReachThePort() {
        QFETCH(uint, baud);
        QFETCH(int, data);
        QFETCH(TParity, parity);
        QFETCH(int, stop);
        QFETCH(TFlow, flow);
        const TPtyPair pty;
        QVERIFY(pty.Valid());
        const TSerialSettings settings{baud, data, parity, stop, flow};
        auto port = OpenPort(pty.Node, settings);
        QVERIFY(port);
        // Reads the state from outside the port object, so the check rests on what the terminal
        // holds and not on what the port remembers. O_NOCTTY keeps the pty from becoming the
        // test's controlling terminal. Exclusive mode turns a second open away unless the process
        // has the system administration capability, which root normally has.
        const TFileDescriptor other(::open(pty.Node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        QVERIFY(other.Valid());
        QCOMPARE(PtyView(ReadSettings(other.Get())), PtyView(settings));
        termios t{};
        QCOMPARE(tcgetattr(other.Get(), &t), 0);
        // Raw: nothing of the bytes is taken as a line, a signal or an echo.
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        // With output processing on, the terminal could turn "\n" into "\r\n" on its way to the
        // chip.
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        // These would swap CR and LF on input or cut each byte to seven bits, so binary data would
        // arrive changed.
        QCOMPARE(t.c_iflag & (ICRNL | INLCR | ISTRIP), tcflag_t(0));
        // CLOCAL makes the terminal ignore the carrier line; without it a chip that does not raise
        // carrier could block an open or hang up the port.
        QVERIFY(t.c_cflag & CLOCAL);
    }

    // The frame's bits in termios, every data width and parity, and back.
    void termiosFrame_data() {
        QTest::addColumn<int>("data");
        QTest::addColumn<TParity>("parity");
        QTest::addColumn<uint>("set"); // the cflag bits of CSIZE, PARENB, PARODD, CMSPAR
        // Four widths by five parities make twenty rows, named by width and parity letter, such as
        // 7E.
        for (int data = 5; data <= 8; ++data) {
            const tcflag_t size = data == 5 ? CS5 : data == 6 ? CS6 : data == 7 ? CS7 : CS8;
            // CMSPAR turns the parity bit into a constant and PARODD then picks which: set for
            // mark, clear for space. Mark therefore differs from odd only by CMSPAR, and space
            // from even likewise.
            for (const auto& [parity, bits] : {std::pair<TParity, tcflag_t>{TParity::None, 0},
                                               {TParity::Even, PARENB},
                                               {TParity::Odd, PARENB | PARODD},
                                               {TParity::Mark, PARENB | PARODD | CMSPAR},
                                               {TParity::Space, PARENB | CMSPAR}})
                QTest::addRow("%d%c", data, ParityLetter(parity))
                    << data << parity << uint(size | bits);
        }
    }
    void termiosFrame() {
        QFETCH(int, data);
        QFETCH(TParity, parity);
        QFETCH(uint, set);
        termios t{};
        // Whatever was there before goes.
        t.c_cflag = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
        // Software flow is asked for below, so IXON and IXOFF must survive while the translating
        // flags beside them must go.
        t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP;
        t.c_lflag = ICANON | ECHO | ISIG;
        const TSerialSettings settings{9600, data, parity, 2, TFlow::XonXoff};
        SetTermiosFrame(t, settings);
        // The mask takes in each size and parity bit, so a bit left over from the full start value
        // fails the row as surely as a missing one.
        QCOMPARE(uint(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR)), set);
        QVERIFY(t.c_cflag & CSTOPB);
        // Hardware flow was set before and the settings name software flow, so choosing one kind
        // has to clear the other.
        QVERIFY(!(t.c_cflag & CRTSCTS));
        QCOMPARE(uint(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP)), uint(IXON | IXOFF));
        QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG)), 0u);
        // The rate is already equal here, as the frame calls deal with the other fields. Stop bits
        // and flow start out different from the settings, so they must really be read from t for
        // the comparison to pass.
        TSerialSettings back{9600, 8, TParity::None, 1, TFlow::None};
        ReadTermiosFrame(t, back);
        QCOMPARE(back, settings);
    }

    // Changed settings apply at once, on the same open descriptor; refused
    // ones leave the port as it was.
    void settingsApplyWithoutReopening() {
        const TPtyPair pty;
        auto port = OpenPort(pty.Node);
        QVERIFY(port);
        const int fd = port->Descriptor();
        // Each entry changes several fields at once and moves between standard and custom rates,
        // so something left from the entry before would show in the comparison.
        for (const TSerialSettings& settings :
             {TSerialSettings{9600, 7, TParity::Even, 2, TFlow::RtsCts},
              TSerialSettings{250000, 8, TParity::None, 1, TFlow::None},
              TSerialSettings{115200, 8, TParity::Mark, 1, TFlow::XonXoff}}) {
            QVERIFY(port->Apply(settings));
            // The same number shows that the port was not closed and opened again, which would let
            // another program in and break an owner that polls this descriptor.
            QCOMPARE(port->Descriptor(), fd);
            QCOMPARE(PtyView(ReadSettings(fd)), PtyView(settings));
            QCOMPARE(port->Settings(), settings);
        }
        std::string reason;
        // 9 data bits is outside the valid range, so the call must fail before it touches the
        // terminal and must say why.
        QVERIFY(!port->Apply(TSerialSettings{9600, 9, TParity::None, 1, TFlow::None}, &reason));
        QVERIFY(!reason.empty());
        // This repeats the last entry of the loop above, so the two have to be changed together.
        // Both the terminal and the port's own record must still show it after the refusal.
        const TSerialSettings kept{115200, 8, TParity::Mark, 1, TFlow::XonXoff};
        QCOMPARE(PtyView(ReadSettings(fd)), PtyView(kept));
        QCOMPARE(port->Settings(), kept);
    }

    // Bytes both ways unchanged: every byte value, NUL and 0xFF, a long line.
    void bytesBothWays_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("every byte value") << QByteArray::fromStdString(AllBytes());
        // NUL would end a C string, and 0xFF is the byte termios doubles when it marks input
        // errors, so runs of both show losses or extra bytes in the count.
        QTest::newRow("NUL and 0xFF runs") << QByteArray(300, '\0') + QByteArray(300, '\xff');
        // Besides mixed line ends this holds an escape sequence, Ctrl-C, Ctrl-D, XON and XOFF,
        // which a terminal that is not raw would act on instead of passing through.
        QTest::newRow("line ends as they are") << QByteArray("a\r\nb\nc\rd\x1b[2J\x03\x04\x11\x13");
        // Longer than the 4096 characters Linux keeps of one line in line mode, so the end would
        // be lost if the terminal still collected lines.
        QTest::newRow("a long line") << QByteArray(200000, 'x') + '\n';
        QTest::newRow("random megabyte") << QByteArray::fromStdString(RandomBytes(1 << 20, 7));
    }
    void bytesBothWays() {
        QFETCH(QByteArray, bytes);
        const TPtyPair pty;
        auto port = OpenPort(pty.Node);
        QVERIFY(port);
        const std::string data = bytes.toStdString();
        // Far end to port, the test writing while the port reads.
        std::string got;
        // Counts what the far end has taken; a write may take less than offered or nothing, and
        // the next round goes on from here.
        std::size_t sent = 0;
        char buffer[8192];
        while (got.size() < data.size()) {
            // Writing and reading take turns in one thread. Sending everything first would fill
            // the pty, and nobody would be there to empty it.
            if (sent < data.size()) {
                const ssize_t n = ::write(pty.Far.Get(), data.data() + sent,
                                          std::min<std::size_t>(4096, data.size() - sent));
                if (n > 0)
                    sent += std::size_t(n);
            }
            pollfd p{port->Descriptor(), POLLIN, 0};
            // Silence is a failure only once everything has been sent; before that the loop may
            // simply write more.
            QVERIFY(::poll(&p, 1, 5000) > 0 || sent < data.size());
            std::size_t count = 0;
            if (port->Read(buffer, sizeof buffer, &count) == TIoStatus::Ok)
                got.append(buffer, count);
        }
        // Compared with == inside QVERIFY, so a failure does not print up to a megabyte of data.
        QVERIFY(got == data);
        QCOMPARE(port->BytesRead(), std::uint64_t(data.size()));

        // Port to far end, through the queue.
        port->Queue(data);
        std::string far;
        char farBuffer[65536];
        while (far.size() < data.size()) {
            // WouldBlock is expected here, since the pty holds far less than a megabyte; the rest
            // stays queued until the read below makes room.
            const TIoStatus status = port->Flush();
            QVERIFY(status == TIoStatus::Ok || status == TIoStatus::WouldBlock);
            pollfd p{pty.Far.Get(), POLLIN, 0};
            QVERIFY(::poll(&p, 1, 5000) > 0);
            const ssize_t n = ::read(pty.Far.Get(), farBuffer, sizeof farBuffer);
            if (n > 0)
                far.append(farBuffer, std::size_t(n));
        }
        QVERIFY(far == data);
        // The counter must show bytes the terminal took, each once, even though they went out in
        // many partial writes.
        QCOMPARE(port->BytesWritten(), std::uint64_t(data.size()));
        // An owner polls for writing while this is true, so it must turn false once the queue is
        // empty, or the owner's loop would spin.
        QVERIFY(!port->WantsWrite());
    }

    // A far end that reads slowly: the queue holds what the pty does not
    // take, the owner is told to hold back, and every byte arrives once.
    void backPressure() {
        const TPtyPair pty;
        auto port = OpenPort(pty.Node);
        QVERIFY(port);
        // A megabyte is enough to go past the queue limit, which the heldBack check at the end
        // confirms.
        const std::string data = RandomBytes(1 << 20, 11);
        std::size_t given = 0;
        std::string far;
        bool heldBack = false;
        bool blocked = false;
        char buffer[512];
        while (far.size() < data.size()) {
            // The owner's side: more input while the queue is not full.
            while (given < data.size() && !port->QueueFull()) {
                // The input comes in pieces of at most 8192, and that size is also the slack
                // allowed in the bound on Queued below.
                const std::size_t take = std::min<std::size_t>(8192, data.size() - given);
                port->Queue(std::string_view(data).substr(given, take));
                given += take;
            }
            // Looked at right after filling and before the flush, because a flush may take the
            // queue below its limit again.
            heldBack |= port->QueueFull();
            // QueueFull is asked before each piece, so the last one may be added just under the
            // limit. The queue can then exceed QueueLimit by less than one piece, and never grows
            // with the total input.
            QVERIFY(port->Queued() <= TSerialPort::QueueLimit + 8192);
            const TIoStatus status = port->Flush();
            QVERIFY(status == TIoStatus::Ok || status == TIoStatus::WouldBlock);
            blocked |= status == TIoStatus::WouldBlock;
            // The slow reader: a little at a time.
            pollfd p{pty.Far.Get(), POLLIN, 0};
            // The flush has just offered data, so five seconds without any at the far end means
            // that bytes are stuck.
            QVERIFY(::poll(&p, 1, 5000) > 0);
            // 512 bytes a round takes at least 2048 rounds for the megabyte, far slower than the
            // filling above, so the queue really backs up.
            const ssize_t n = ::read(pty.Far.Get(), buffer, sizeof buffer);
            if (n > 0)
                far.append(buffer, std::size_t(n));
        }
        // Without these two flags the test could pass on a system with large buffers where no back
        // pressure ever arose.
        QVERIFY(heldBack);
        QVERIFY(blocked);
        // The sizes come first, so that lost or doubled bytes show as two numbers before the
        // contents are compared.
        QCOMPARE(far.size(), data.size());
        QVERIFY(far == data);
    }

    // A second program is refused while the port is open, and told who
    // holds it; once closed, the port opens again.
    void secondOpenRefusedWithTheHolder() {
        const TPtyPair pty;
        // The ready pipe carries the child's answer and the done pipe keeps it alive: the child
        // waits on done until the parent closes its end.
        int ready[2];
        int done[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(done), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child drops its own copy of the writing end of done. If it kept it, its read would
        // never see the end of the pipe and the child would never leave.
        if (child == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            // The result stays in scope until the exit, so the child holds the port for the whole
            // time the parent tries its own open.
            TOpenResult held = TSerialPort::Open(pty.Node, {});
            const char answer = held.Port ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            // This read brings no data; it returns when the parent closes the pipe. After it,
            // _exit leaves without running the test program's own cleanup a second time in the
            // child.
            char wait;
            (void)!::read(done[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char answer = 0;
        // Waits until the child has tried its open. Without this the parent could be first and the
        // refusal would not happen. If the child dies early, the read gives 0 and the test fails
        // instead of hanging.
        QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
        QCOMPARE(answer, 'y');
        TOpenResult second = TSerialPort::Open(pty.Node, {});
        QVERIFY(!second.Port);
        QCOMPARE(int(second.Error), int(TOpenError::Locked));
        // Exactly one holder: neither the test's own process nor the same child twice may appear
        // in the list.
        QCOMPARE(second.Holders.size(), std::size_t(1));
        QCOMPARE(second.Holders[0].Pid, child);
        QVERIFY(QString::fromStdString(second.Words)
                    .contains(QStringLiteral("(process %1)").arg(child)));
        // The check's words for it name the holder too.
        const std::vector<TFinding> findings = WhyPortWillNotOpen(pty.Node, second);
        QVERIFY(QString::fromStdString(FindingsText(findings))
                    .contains(QStringLiteral("kill %1").arg(child)));
        ::close(done[1]);
        int status = 0;
        // The child's descriptors are surely closed once it has been waited for, so the open below
        // cannot meet a lock that is still going away.
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        QVERIFY(OpenPort(pty.Node));
    }

    // TIOCEXCL keeps out even a program that takes no lock (as a user: root
    // may pass it).
    void exclusiveAgainstProgramsWithoutLocks() {
        // The child must change to another user, which only root can do, so the test fails with a
        // message when it is run by anyone else.
        QVERIFY2(::getuid() == 0, "the test changes user");
        const TPtyPair pty;
        // Opens the node to everyone by its mode, so a refusal in the child can only come from
        // exclusive use and not from missing permission.
        QCOMPARE(::chmod(pty.Node.c_str(), 0666), 0);
        auto port = OpenPort(pty.Node);
        QVERIFY(port);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Exit code 3 keeps this failure apart from an open that went through.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            // Past the preload library, which has no test bed for this user.
            const int fd = int(
                ::syscall(SYS_openat, AT_FDCWD, pty.Node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            ::_exit(fd < 0 && errno == EBUSY ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // 0 means the open was refused with EBUSY; 1 means it worked or failed for another reason,
        // and 3 that the user could not be changed.
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // Break, DTR/RTS and the modem lines through the seam.
    void modemLinesThroughTheSeam() {
        const TPtyPair pty;
        auto modem = std::make_shared<TFakeModem>();
        auto port = OpenPort(pty.Node, {}, modem);
        QVERIFY(port);
        // Both outputs count as raised right after the open, before any test call has set them.
        QVERIFY(port->Dtr() && port->Rts());
        QVERIFY(port->SetDtr(false));
        // RTS is still up, so setting one line does not carry the other along.
        QVERIFY(!modem->Dtr && modem->Rts);
        QVERIFY(port->SetRts(false));
        QVERIFY(!modem->Rts);
        QVERIFY(!port->Dtr() && !port->Rts());
        // A mixed pattern, so that an answer with all lines alike would not pass.
        modem->Lines = {true, false, true, false};
        QCOMPARE(port->ModemLines(),
                 std::optional<TModemLines>(TModemLines{true, false, true, false}));
        // Only success is checked, since the fake keeps no record of a break.
        QVERIFY(port->SendBreak());
        // The system's own: a pty has no modem lines, and says so without harm.
        auto plain = OpenPort(TPtyPair().Node);
        // The unnamed pair above lives until the end of its statement, which is long enough for
        // the node to be opened.
        QVERIFY(plain);
        // An empty answer keeps "no modem lines" apart from "all lines off", which would be a
        // value with four false members.
        QCOMPARE(plain->ModemLines(), std::optional<TModemLines>());
    }

    // What a port that will not open says: the check's finding and fix.
    void whyItWillNotOpen_data() {
        // The error is carried as an int and cast back in the test, so the enum needs no metatype
        // of its own.
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("nodeThere");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("no access") << int(TOpenError::NoAccess) << true << "no-access"
                                   << "You may not open";
        QTest::newRow("node gone") << int(TOpenError::NotThere) << false << "node-missing"
                                   << "is not there";
        QTest::newRow("bad settings") << int(TOpenError::BadSettings) << true << "open-failed"
                                      << "does not take these settings";
    }
    void whyItWillNotOpen() {
        QFETCH(int, error);
        QFETCH(bool, nodeThere);
        QFETCH(QString, code);
        QFETCH(QString, words);
        const TPtyPair pty;
        const std::string node = nodeThere ? pty.Node : std::string("/dev/pts/no-such-node");
        // The refusal is made by hand and no open is tried, so each error can be tested even where
        // the pty would open without trouble.
        TOpenResult result;
        result.Error = TOpenError(error);
        result.Words = "refused";
        const TOutsider outsider;
        // Only the identity is replaced here; the outsider stands in for the user running the
        // test, who might be root and have access.
        const TCheckContext context{&outsider, {}, {}, {}};
        const std::vector<TFinding> findings = WhyPortWillNotOpen(node, result, context);
        QVERIFY(!findings.empty());
        // The finding that explains the refusal must come first, ahead of any others the check
        // adds.
        QCOMPARE(QString::fromStdString(findings.front().Code), code);
        QVERIFY(QString::fromStdString(findings.front().Words).contains(words));
        // A refused port must not also be reported as fine; the empty Code means that no such
        // finding was there.
        QVERIFY(Finding(findings, "ok").Code.empty());
        QVERIFY(!findings.front().Fix.empty());
        QVERIFY(QString::fromStdString(FindingsText(findings)).contains("  Fix: "));
    }

    // Hex lines as hexdump -C writes them, whatever the chunks.
    void hexLikeHexdump_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chunk");
        QTest::newRow("short") << QByteArray("ABC\n") << 100;
        // 7 does not divide 16, so lines are put together across chunks: the first takes 7, 7 and
        // 2 bytes, and the other 5 bytes of the third chunk begin the next line.
        QTest::newRow("every byte, odd chunks") << QByteArray::fromStdString(AllBytes()) << 7;
        QTest::newRow("random, one byte at a time")
            << QByteArray::fromStdString(RandomBytes(1000, 3)) << 1;
        // A line filled exactly to the end leaves nothing over, so EndChunk must not add an empty
        // line.
        QTest::newRow("exactly 16") << QByteArray("0123456789abcdef") << 16;
    }
    void hexLikeHexdump() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chunk);
        TReceiveFormatter formatter;
        formatter.SetHex(true);
        std::string out;
        const auto when = TReceiveClock::now();
        // The last chunk may be short: 256 bytes by 7 give 36 full chunks and one of 4.
        for (qsizetype at = 0; at < bytes.size(); at += chunk)
            formatter.Format(
                std::string_view(bytes.constData() + at,
                                 size_t(std::min<qsizetype>(chunk, bytes.size() - at))),
                when, out);
        // A line with fewer than 16 bytes waits for more input, so it reaches the output only
        // through this call.
        formatter.EndChunk(out);
        QProcess hexdump;
        // Without -v, hexdump would replace repeated lines by a single star, which the formatter
        // does not do.
        hexdump.start(QStringLiteral("hexdump"), {QStringLiteral("-C"), QStringLiteral("-v")});
        QVERIFY(hexdump.waitForStarted());
        hexdump.write(bytes);
        // hexdump reads up to the end of its input, so it would never finish while this channel
        // stays open.
        hexdump.closeWriteChannel();
        QVERIFY(hexdump.waitForFinished());
        QList<QByteArray> expected = hexdump.readAllStandardOutput().split('\n');
        // hexdump ends with the offset past the end and a line end.
        expected.removeLast();
        expected.removeLast();
        // mid() drops what follows the last line end of the output; the count of line ends below
        // then makes sure that no extra lines were hidden by it.
        QCOMPARE(QByteArray::fromStdString(out).split('\n').mid(0, expected.size()), expected);
        QCOMPARE(QByteArray::fromStdString(out).count('\n'), expected.size());
    }

    // Time stamps: one per line in text, one per chunk in hex, each chunk
    // on a new line; a switch of mode starts a new line.
    void timestamps() {
        // One instant serves every call, so the same stamp text can be expected everywhere,
        // whatever the clock does meanwhile.
        const auto when = TReceiveClock::now();
        const QByteArray stamp = QByteArray::fromStdString(TimestampText(when));
        QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] $")
                    .match(QString::fromLatin1(stamp))
                    .hasMatch());
        TReceiveFormatter formatter;
        formatter.SetTimestamps(true);
        std::string out;
        formatter.Format("one\ntw", when, out);
        // The chunk begins inside the line "two", so the first stamp it adds comes only before
        // "three".
        formatter.Format("o\nthree", when, out);
        QCOMPARE(QByteArray::fromStdString(out),
                 stamp + "one\n" + stamp + "two\n" + stamp + "three");
        // The text "three" is still without a line end, which is why the expected output below
        // starts with "\n".
        formatter.SetHex(true);
        out.clear();
        formatter.Format("AB", when, out);
        formatter.Format(std::string(17, 'x'), when, out);
        // The offsets run on through the switch of mode: 6 and 7 bytes of text put "AB" at 13, the
        // 16 x at 15 and the last x at 31. The second line of a chunk gets 15 spaces instead of a
        // stamp, exactly the width of "[hh:mm:ss.mmm] ", so the columns stay in line.
        QCOMPARE(QByteArray::fromStdString(out),
                 "\n" + stamp + QByteArray::fromStdString(HexLine(13, "AB")) + stamp +
                     QByteArray::fromStdString(HexLine(15, std::string(16, 'x'))) +
                     QByteArray(15, ' ') + QByteArray::fromStdString(HexLine(31, "x")));
    }

    // The log gets what is shown, line by line as it comes; a log that
    // cannot be written says so once and takes nothing more.
    void sessionLog() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("session.log").toStdString();
        TSessionLog log;
        QVERIFY(log.Open(path));
        QVERIFY(log.Write("first line\nsecond"));
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read while the log is still open, so even the unfinished "second" must already be in the
        // file and not in a buffer that a crash would lose.
        QCOMPARE(file.readAll(), QByteArray("first line\nsecond"));
        log.Close();
        // A folder standing where the file would be.
        const std::string folder = dir.filePath("folder").toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        TSessionLog bad;
        QVERIFY(!bad.Open(folder));
        QVERIFY(QString::fromStdString(bad.Error()).contains("cannot be opened"));
        // Writing after a failed open must give false and do no harm, so callers need not check
        // IsOpen first.
        QVERIFY(!bad.Write("x"));
        // A file that fills up.
        TSessionLog full;
        // Linux lets this device be opened but fails each write as if the disk were full, so the
        // error comes from Write and not from Open.
        QVERIFY(full.Open("/dev/full"));
        QVERIFY(!full.Write("x\n"));
        QVERIFY(QString::fromStdString(full.Error()).contains("logging stopped"));
        // The log closes itself on the failed write, which is what keeps later text from failing
        // again and again.
        QVERIFY(!full.IsOpen());
    }

    // The follower on a scripted finder: unplugged, waiting, back on
    // another node with the same settings and DTR/RTS; a device path is
    // not followed, nor a chip with --no-follow.
    void followerStates() {
        TPtyPair first;
        auto finder = std::make_shared<TFakeFinder>();
        finder->Serial = "ZX1";
        finder->Node = first.Node;
        auto modem = std::make_shared<TFakeModem>();
        const TSerialSettings settings{57600, 7, TParity::Even, 1, TFlow::None};
        // The target gives the serial number, the interface, the node to open first and whether to
        // follow the chip.
        TChipFollower follower({"ZX1", "00", first.Node, true}, settings, finder, modem);
        QCOMPARE(follower.Start().Kind, TFollowNews::TKind::Opened);
        QCOMPARE(follower.State(), TFollowState::Connected);
        QVERIFY(follower.SetDtr(false));
        const TSerialSettings changed{250000, 8, TParity::Odd, 2, TFlow::None};
        // This and the lowered DTR are changes made while connected. The reopening later must
        // bring them back, and not the settings given to the constructor.
        QVERIFY(follower.Apply(changed));

        // Another chip's plugging changes nothing.
        const int asked = finder->Asked;
        QCOMPARE(follower.OnChipChanges({false, false, false}).Kind, TFollowNews::TKind::Nothing);
        // With no flag set the follower does not even ask the finder, so the traffic of other
        // devices costs no search.
        QCOMPARE(finder->Asked, asked);
        QCOMPARE(follower.OnChipChanges({true, false, false}).Kind, TFollowNews::TKind::Nothing);

        // Unplugged: the far end goes, the port says Lost.
        finder->Node.clear();
        // Closing the master hangs up the near end. The finder was cleared first, so the follower
        // cannot find the chip at its old node when it looks.
        first.Far.Reset();
        char buffer[16];
        std::size_t count = 0;
        QCOMPARE(follower.Port()->Read(buffer, sizeof buffer, &count), TIoStatus::Lost);
        const TFollowNews lost = follower.OnPortLost();
        QCOMPARE(lost.Kind, TFollowNews::TKind::Unplugged);
        QCOMPARE(lost.Message, std::string("K9R chip ZX1 unplugged - waiting for it"));
        QCOMPARE(follower.State(), TFollowState::Waiting);
        QVERIFY(!follower.Port());
        // One look is planned after the loss, in case the chip is back already. It finds nothing
        // and no further one is planned, so from then on only a change event wakes the follower.
        QVERIFY(follower.RetryInMs());
        QCOMPARE(follower.OnRetry().Kind, TFollowNews::TKind::Nothing);
        QVERIFY(!follower.RetryInMs());

        // Back on another node.
        const TPtyPair second;
        finder->Node = second.Node;
        // Raised behind the follower's back, so the DTR check below passes only if the reopening
        // lowers the line again.
        modem->Dtr = true;
        const TFollowNews back = follower.OnChipChanges({true, false, true});
        QCOMPARE(back.Kind, TFollowNews::TKind::Reopened);
        QVERIFY(QString::fromStdString(back.Message).contains(QString::fromStdString(second.Node)));
        QCOMPARE(follower.State(), TFollowState::Connected);
        QCOMPARE(follower.Node(), second.Node);
        // Compared with the changed settings, which differ from the first ones in rate, data bits,
        // parity and stop bits.
        QCOMPARE(PtyView(ReadSettings(follower.Port()->Descriptor())), PtyView(changed));
        QVERIFY(!modem->Dtr);
        QVERIFY(modem->Rts);

        // Gone and back on a third node within one burst of changes.
        const TPtyPair third;
        finder->Node = third.Node;
        // The old pty is still alive, so no read reports a loss; the follower has to notice by the
        // new node alone that its port is out of date. The news is a single Reopened, with no
        // Unplugged before it.
        const TFollowNews moved = follower.OnChipChanges({true, true, true});
        QCOMPARE(moved.Kind, TFollowNews::TKind::Reopened);
        QCOMPARE(follower.Node(), third.Node);

        // Not followed: a device path, and a chip with --no-follow.
        for (const TFollowTarget& target : {TFollowTarget{"", "", third.Node, true},
                                            TFollowTarget{"ZX1", "00", third.Node, false}}) {
            // Frees the third node first, because the follower below opens the same one and a port
            // in use is refused. On the second round there is nothing left to close.
            follower.Close();
            TChipFollower plain(target, {}, finder, modem);
            QCOMPARE(plain.Start().Kind, TFollowNews::TKind::Opened);
            // Told by hand, while the pty is in fact still there. The finder would still give the
            // node, so staying closed is the follower's decision and not a failed search.
            const TFollowNews gone = plain.OnPortLost();
            QCOMPARE(gone.Kind, TFollowNews::TKind::Lost);
            QCOMPARE(plain.State(), TFollowState::Closed);
            QCOMPARE(plain.OnChipChanges({true, false, true}).Kind, TFollowNews::TKind::Nothing);
        }
    }

    // The remove event comes while the device is still in sysfs: the chip
    // still found then is looked for again until it is gone, not taken as
    // staying.
    void followerLooksAgainAfterAnUnpluggingThatStillFindsTheChip() {
        TPtyPair pty;
        auto finder = std::make_shared<TFakeFinder>();
        finder->Serial = "ZX1";
        finder->Node = pty.Node;
        TChipFollower follower({"ZX1", "00", pty.Node, true}, {}, finder, nullptr);
        QCOMPARE(follower.Start().Kind, TFollowNews::TKind::Opened);
        QVERIFY(!follower.RetryInMs());
        // The finder still has the chip, so the follower keeps its port and plans another look
        // instead of reporting a loss.
        QCOMPARE(follower.OnChipChanges({false, true, true}).Kind, TFollowNews::TKind::Nothing);
        QCOMPARE(follower.State(), TFollowState::Connected);
        QVERIFY(follower.RetryInMs());
        QCOMPARE(follower.OnRetry().Kind, TFollowNews::TKind::Nothing);
        finder->Node.clear();
        // The loss is found by the planned look alone: OnPortLost is not called, so the follower
        // must give up the port and change its state by itself.
        const TFollowNews lost = follower.OnRetry();
        QCOMPARE(lost.Kind, TFollowNews::TKind::Unplugged);
        QCOMPARE(lost.Message, std::string("K9R chip ZX1 unplugged - waiting for it"));
        QCOMPARE(follower.State(), TFollowState::Waiting);

        // A chip that stays is looked for a bounded number of times.
        TPtyPair other;
        finder->Node = other.Node;
        QCOMPARE(follower.OnChipChanges({true, false, true}).Kind, TFollowNews::TKind::Reopened);
        QCOMPARE(follower.OnChipChanges({false, true, true}).Kind, TFollowNews::TKind::Nothing);
        int looks = 0;
        // The limit of 100 only keeps a follower that never stops looking from hanging the test;
        // the check below then fails.
        while (follower.RetryInMs() && looks < 100) {
            QCOMPARE(follower.OnRetry().Kind, TFollowNews::TKind::Nothing);
            ++looks;
        }
        QVERIFY(looks > 0 && looks < 100);
        QCOMPARE(follower.State(), TFollowState::Connected);
    }

    // A chip that comes back on a port that will not open yet: told once,
    // tried again, opened when it can be.
    void followerRetriesAPortThatWillNotOpenYet() {
        const TPtyPair pty;
        auto finder = std::make_shared<TFakeFinder>();
        finder->Serial = "ZX1";
        finder->Node = pty.Node;
        int explained = 0;
        // The callback replaces the real check of why the port will not open, so the test can
        // count how often the follower asks for an explanation.
        TChipFollower follower(
            {"ZX1", "00", pty.Node, true}, {}, finder, nullptr,
            [&](const std::string&, const TOpenResult&) {
                ++explained;
                return std::vector<TFinding>{{"busy", TSeverity::Blocking, "w", "f"}};
            });
        QCOMPARE(follower.Start().Kind, TFollowNews::TKind::Opened);
        // Reported by hand while the pty lives on. The follower lets go of the port, and the node
        // stays there for the child to take.
        QCOMPARE(follower.OnPortLost().Kind, TFollowNews::TKind::Unplugged);
        // Another process takes the port meanwhile.
        int ready[2];
        int done[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(done), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            TOpenResult held = TSerialPort::Open(pty.Node, {});
            (void)!::write(ready[1], "y", 1);
            char wait;
            (void)!::read(done[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char answer;
        // The byte comes after the child's open, so the port is taken before the follower is told
        // of the chip.
        QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
        const TFollowNews refused = follower.OnChipChanges({true, false, false});
        QCOMPARE(refused.Kind, TFollowNews::TKind::OpenFailed);
        QCOMPARE(refused.Error, TOpenError::Locked);
        QCOMPARE(refused.Findings.size(), std::size_t(1));
        QCOMPARE(follower.State(), TFollowState::Waiting);
        QVERIFY(follower.RetryInMs());
        // The port is still refused, but the follower has told this already: no second news and,
        // as the next check shows, no second explanation.
        QCOMPARE(follower.OnRetry().Kind, TFollowNews::TKind::Nothing);
        QCOMPARE(explained, 1);
        ::close(done[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been waited for, so its hold on the port is gone and this try must
        // succeed.
        QCOMPARE(follower.OnRetry().Kind, TFollowNews::TKind::Reopened);
        ::close(ready[0]);
    }

    // A refused open at the start says why and is not kept waiting.
    void startThatFails() {
        // The default finder has no node either, so neither the given path nor a search could lead
        // to a port.
        TChipFollower follower({"ZX1", "00", "/dev/no-such-tty", true}, {},
                               std::make_shared<TFakeFinder>());
        const TFollowNews news = follower.Start();
        QCOMPARE(news.Kind, TFollowNews::TKind::OpenFailed);
        QCOMPARE(news.Error, TOpenError::NotThere);
        // No callback was given to the follower, so this finding comes from its built-in
        // explanation.
        QCOMPARE(QString::fromStdString(news.Findings.front().Code),
                 QStringLiteral("node-missing"));
        // Closed and not Waiting, although the target asks to be followed: following begins only
        // after a first successful open.
        QCOMPARE(follower.State(), TFollowState::Closed);
    }

    // Plugging on umockdev's emulated tty nodes: the chip unplugged and
    // plugged in again at another ttyUSB number with the same serial number,
    // found through the library and its change monitor; another chip's
    // port is never opened.
    void followsTheChipAcrossReplugs() {
        TTempLog log;
        QVERIFY(log.Reset());
        TMockUsb usb;
        // Builds the device, its interface, the driver and the tty node in that order, each
        // hanging on the one before. For "1-2" the last argument of the name part is "2" and the
        // interface is called "1-2:1.0".
        const auto plug = [&](const QByteArray& name, const QByteArray& serial,
                              const QByteArray& tty) {
            const QByteArray chip = usb.add(
                TUsbDevice{name, "fff0", "0001", "1", name.mid(2), serial, QByteArray("K9R")});
            const QByteArray interface = usb.addInterface(chip, name + ":1.0", "00");
            usb.bindDriver(interface, "k9r");
            usb.addPortNode(interface, tty, true, {});
            return chip;
        };
        const QByteArray other = plug("1-1", "OTHER", "ttyUSB0");
        Q_UNUSED(other);
        const QByteArray chip = plug("1-2", "ZX9R0001A", "ttyUSB1");
        auto finder = std::make_shared<TLibraryPortFinder>();
        QCOMPARE(finder->FindPort("ZX9R0001A", ""), std::optional<std::string>("/dev/ttyUSB1"));
        // The chip has only interface "00", so asking for another one finds nothing instead of
        // falling back to the one there is.
        QCOMPARE(finder->FindPort("ZX9R0001A", "01"), std::optional<std::string>());
        // A serial number that is only the beginning of the chip's must not match, or a chip with
        // a longer number could be opened by mistake.
        QCOMPARE(finder->FindPort("ZX9R0001", ""), std::optional<std::string>());

        ZX_STATUS status = 0;
        // Opened before anything is unplugged, because a monitor only reports changes that happen
        // after it starts to listen.
        auto monitor = TChipChangeMonitor::Open(&status);
        QVERIFY2(monitor, qPrintable(QString::number(status)));
        const TSerialSettings settings{9600, 7, TParity::Even, 2, TFlow::None};
        auto modem = std::make_shared<TFakeModem>();
        TChipFollower follower({"ZX9R0001A", "00", "/dev/ttyUSB1", true}, settings, finder, modem);
        const TFollowNews opened = follower.Start();
        QVERIFY2(opened.Kind == TFollowNews::TKind::Opened, opened.Message.c_str());
        QCOMPARE(PtyView(ReadSettings(follower.Port()->Descriptor())), PtyView(settings));

        // Bytes through the emulated node: the test bed holds the far end.
        const auto farEnd = [&](const char* node) {
            // The descriptor belongs to the test bed, so the test uses it without closing it.
            return umockdev_testbed_get_dev_fd(usb.Bed(), node);
        };
        const int far1 = farEnd("/dev/ttyUSB1");
        QVERIFY(far1 >= 0);
        QCOMPARE(::write(far1, "OK\r\n", 4), ssize_t(4));
        QCOMPARE(ReadPort(*follower.Port(), 4), std::string("OK\r\n"));

        // Fed as an owner feeds it: changes from the monitor, in bursts.
        const auto feed = [&](TFollowNews::TKind want, int waitMs = 20000) {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < waitMs) {
                pollfd p{monitor->Descriptor(), POLLIN, 0};
                ::poll(&p, 1, 200);
                // Called after a timeout too; a round without changes then gives Nothing. OnRetry
                // is never called here, so the news comes from the monitor's changes alone.
                const TFollowNews news = follower.OnChipChanges(monitor->ReadChanges());
                if (news.Kind == want)
                    return news;
                // News of another kind is printed and the wait goes on, so a wrong turn can be
                // seen in the log when the wanted news never comes.
                if (news.Kind != TFollowNews::TKind::Nothing)
                    qWarning("news: %s", news.Message.c_str());
            }
            // Nothing is the default kind, so a timeout looks like "no news"; the check with the
            // foreign chip below relies on this.
            return TFollowNews{};
        };
        usb.remove(chip);
        const TFollowNews gone = feed(TFollowNews::TKind::Unplugged);
        QCOMPARE(gone.Message, std::string("K9R chip ZX9R0001A unplugged - waiting for it"));
        QCOMPARE(follower.State(), TFollowState::Waiting);

        // Another chip plugged meanwhile is not ours.
        plug("1-3", "ZX9R0002B", "ttyUSB2");
        // Passes only after the full two seconds, as it has to show that something does not
        // happen; a longer wait makes it surer but slower.
        QCOMPARE(feed(TFollowNews::TKind::Reopened, 2000).Kind, TFollowNews::TKind::Nothing);
        QCOMPARE(follower.State(), TFollowState::Waiting);

        // Back in another socket, so on another ttyUSB number.
        plug("1-4", "ZX9R0001A", "ttyUSB3");
        const TFollowNews back = feed(TFollowNews::TKind::Reopened);
        QVERIFY2(back.Kind == TFollowNews::TKind::Reopened, back.Message.c_str());
        QCOMPARE(follower.Node(), std::string("/dev/ttyUSB3"));
        QCOMPARE(PtyView(ReadSettings(follower.Port()->Descriptor())), PtyView(settings));
        const int far3 = farEnd("/dev/ttyUSB3");
        QVERIFY(far3 >= 0);
        follower.Port()->Queue("ATI\r");
        QCOMPARE(follower.Port()->Flush(), TIoStatus::Ok);
        // Uses the static reader because this far end is a descriptor of the test bed and not a
        // TPtyPair. It returns after two seconds of quiet, so extra bytes would be caught as well.
        QCOMPARE(TPtyPair::ReadAll(far3, 2000), std::string("ATI\r"));
    }
};

// Runs without a window system, so the tests also work on a machine that has no display.
QTEST_GUILESS_MAIN(TestSerial)
#include "tst_serial.moc"
