// Get Details: connect, the three exchanges and disconnect against
// tagmark-server on loopback, against a bare POSIX-socket client sending the
// same bytes to the same server. Then a check that the link speed shown is
// the measured round trip in whole milliseconds.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>

#include "common/Main.h"
#include "common/Measure.h"
#include "common/Process.h"
#include "common/TempFolder.h"
#include "common/Wire.h"
#include "diag/Debug.h"
#include "log/DebugFile.h"
#include "net/Connection.h"

namespace {

constexpr int Rounds = 16;
constexpr int ClicksPerSample = 200;
// Passed to the second server as --delay-ms and used again in LabelMatches as the least value the
// label may show, so both follow a change here.
constexpr int DelayedServerMs = 20;
constexpr int LinkSpeedChecks = 10;

// A failure is the bench's to print, not a box to wait on.
void PrintError(const std::string& text) {
    // The text goes through "%s", so a percent sign in an error message is printed as it stands.
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The link speed is measured for its cost only and its value dropped; success rests on both
// versions being non-empty. An empty server version skips the encryption request, but the
// disconnect still runs.
bool OursDetails(TTcpClient& client) {
    TServerLink link{client, PrintError};
    if (!ConnectToServer(link, 5000))
        return false;
    MeasureLinkSpeed(link);
    const bool answered = !GetServerVersion(link).empty() && !GetEncryptionVersion(link).empty();
    DisconnectFromServer(link);
    return answered;
}

// Each request waits for its reply before the next is sent, so this side also pays for three
// separate round trips. The first failure skips the remaining exchanges, and the socket is closed
// either way.
bool FloorDetails(int port) {
    const int fd = bench::ConnectLoopback(port);
    if (fd < 0)
        return false;
    const auto ping = bench::PingFrame(1);
    const auto version = bench::TextRequestFrame(1, 2);
    const auto encryption = bench::TextRequestFrame(3, 3);
    const bool ok = bench::SendAll(fd, ping.data(), ping.size()) && bench::RecvReply(fd, 12) &&
                    bench::SendAll(fd, version.data(), version.size()) && bench::RecvReply(fd, 2) &&
                    bench::SendAll(fd, encryption.data(), encryption.size()) &&
                    bench::RecvReply(fd, 4);
    ::close(fd);
    return ok;
}

// Mean time of one click over a sample: 0.05 s for 200 clicks gives 0.00025 s, which Run prints as
// 250 us. A failed click throws, since one that ended early would pull the mean down.
template <typename F> double SecondsPerClick(F click) {
    const auto start = bench::TClock::now();
    for (int i = 0; i < ClicksPerSample; ++i) {
        if (!click())
            throw std::runtime_error("a Get Details run failed");
    }
    return bench::SecondsSince(start) / ClicksPerSample;
}

// MeasureLinkSpeed gives the difference of two readings of a millisecond
// clock taken inside the bracket measured here, so it is the bracket's whole
// milliseconds or one more.
bool LinkSpeedMatches(TTcpClient& client, std::string& seen) {
    TServerLink link{client, PrintError};
    if (!ConnectToServer(link, 5000))
        return false;
    bool all = true;
    for (int i = 0; i < LinkSpeedChecks; ++i) {
        const auto start = bench::TClock::now();
        const std::uint32_t ms = MeasureLinkSpeed(link);
        const double measured = bench::SecondsSince(start) * 1000;
        const auto whole = static_cast<std::uint32_t>(std::floor(measured));
        // A round trip of 20.1 ms from 10.9 to 31.0 on the clock reads as 31 - 10 = 21, while
        // floor gives 20; both 20 and 21 pass. One miss fails the whole run of checks.
        all = all && (ms == whole || ms == whole + 1);
        if (i == 0)
            seen = std::to_string(ms) + " ms shown for " + std::to_string(measured) + " ms";
    }
    DisconnectFromServer(link);
    return all;
}

// The same through the diagnostics window: its label after one click.
bool LabelMatches(int port, std::string& seen) {
    TForm1 window;
    window.ReportLinkError = PrintError;
    window.IdTCPClient1.Host = "127.0.0.1";
    window.IdTCPClient1.Port = port;
    DiagConnectTimeoutMs = 5000;
    const auto start = bench::TClock::now();
    window.btnGetDetailsClick();
    const double click = bench::SecondsSince(start) * 1000;
    const auto* label = window.findChild<QLabel*>(QStringLiteral("lblLinkSpeed"));
    // toInt gives 0 for text that is not a plain number, which then fails the lower bound below.
    const int shown = label->text().toInt();
    seen = label->text().toStdString() + " shown in a click of " + std::to_string(click) + " ms";
    // The click also covers connecting and the other exchanges, so this upper bound is looser than
    // the one in LinkSpeedMatches: a click of 63.4 ms accepts 20 to 64.
    return shown >= DelayedServerMs && shown <= static_cast<int>(std::floor(click)) + 1;
}

} // namespace

static int Run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TAGMARK_SERVER FLOOR_SERVER\n", argv[0]);
        return 2;
    }
    // Must be set before QApplication is constructed, which is when Qt picks its platform;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Declared before both servers, so it is destroyed after them: they are killed before the
    // folder holding their output goes.
    const bench::TTempFolder folder;
    LogFilePath = folder.File("LogFile.txt");
    ReadTimeoutMs = 500000;

    // The server and both clients on one processor (see the keep checking
    // benchmark).
    bench::RunOn(bench::PickProcessors().Program);
    // Started after RunOn because a child inherits the processor mask. The constructor returns
    // once the port has been read from server.out, so Port() can be used at once.
    const bench::TServerChild server(argv[1], {}, folder.File("server.out"));
    TTcpClient client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();

    bench::Progress("get details: " + std::to_string(Rounds) + " rounds of " +
                    std::to_string(ClicksPerSample));
    // One pass of each side with its result dropped, so that first-run costs stay out of the
    // samples.
    SecondsPerClick([&] { return OursDetails(client); });
    SecondsPerClick([&] { return FloorDetails(server.Port()); });
    std::vector<double> ours, floor;
    bench::Alternate(
        Rounds, [&] { return SecondsPerClick([&] { return OursDetails(client); }); },
        [&] { return SecondsPerClick([&] { return FloorDetails(server.Port()); }); }, ours, floor);
    const double oursUs = bench::Median(ours) * 1e6;
    const double floorUs = bench::Median(floor) * 1e6;
    bench::PrintRow("get details (connect, 3 exchanges, disconnect)", "us", oursUs, floorUs,
                    oursUs / floorUs, "<= 1.05");

    bench::Progress("get details: link speed shown against the measured round trip");
    std::string seen;
    const bool direct = LinkSpeedMatches(client, seen);
    bench::PrintNote(std::string("link speed, reference server: ") + (direct ? "OK" : "MISMATCH") +
                     " (" + seen + ")");
    const bench::TServerChild delayed(argv[2], {"--delay-ms", std::to_string(DelayedServerMs)},
                                      folder.File("delayed.out"));
    // Only the port changes; the next ConnectToServer on this client reaches the delayed server.
    client.Port = delayed.Port();
    const bool slow = LinkSpeedMatches(client, seen);
    bench::PrintNote(std::string("link speed, replies held ") + std::to_string(DelayedServerMs) +
                     " ms: " + (slow ? "OK" : "MISMATCH") + " (" + seen + ")");
    const bool label = LabelMatches(delayed.Port(), seen);
    bench::PrintNote(std::string("link speed label of the diagnostics window: ") +
                     (label ? "OK" : "MISMATCH") + " (" + seen + ")");
    // The exit code reflects the three link speed checks; the timing ratio is printed but does not
    // affect it.
    return direct && slow && label ? 0 : 1;
}

int main(int argc, char** argv) {
    return bench::GuardedMain(argv[0], [&] { return Run(argc, argv); });
}
