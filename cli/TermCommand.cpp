// term: a serial terminal on a chip's port (followed across replugs) or a
// device path, interactive on a terminal, a filter in a pipe.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ChipList.h"
#include "Commands.h"
#include "PlainText.h"
#include "TermConsole.h"
#include "device/ChipChanges.h"
#include "device/ChipListing.h"
#include "device/ChipPort.h"
#include "ports/PortReport.h"
#include "serial/ChipFollower.h"
#include "serial/PortTrouble.h"
#include "serial/ReceiveFormat.h"
#include "sys/Text.h"

namespace {

using TClock = std::chrono::steady_clock;

// A control key sends its letter's code with the upper bits cleared: T is 0x54, so Ctrl+T arrives
// as 0x14.
constexpr char Escape = 0x14; // Ctrl+T
// A half hex line is shown after this long without more bytes.
constexpr int HexLineWaitMs = 100;
// Without the change monitor the chip is looked for this often.
constexpr int LookAgainMs = 1000;
// With ReadsPerTurn this bounds one turn of ReadPort: 64 reads of up to 64 KiB are at most 4 MiB
// before keys and signals are looked at again.
constexpr std::size_t ChunkSize = 64 * 1024;
constexpr int ReadsPerTurn = 64;

// The port chosen on the command line.
struct TResolved {
    // Set when no port could be chosen. The reason is on err by then, and RunTerm returns this
    // status without starting a terminal.
    std::optional<TExitStatus> Failed;
    TFollowTarget Target;
    // Empty for a device path. Run hands it to WhyPortWillNotOpen when a chip was chosen.
    std::optional<DeviceInfoNode> Chip;
};

// The slash alone decides: /dev/ttyUSB0 is a path, while ttyUSB0 is looked up as a serial number.
bool IsDevicePath(const std::string& word) {
    return word.find('/') != std::string::npos;
}

// Turns the command line's word into a node to open. options.Serial must be set, and
// options.Interface, when given, must parse as hex, since both are dereferenced unchecked.
TResolved Resolve(const TOptions& options, std::ostream& err) {
    TResolved resolved;
    const std::string& word = *options.Serial;
    resolved.Target.Follow = !options.NoFollow;
    if (IsDevicePath(word)) {
        resolved.Target.Node = word;
        return resolved;
    }
    std::string interface;
    if (options.Interface) {
        char text[8];
        // Interfaces are compared as text below, so the number is brought to two lowercase digits
        // first: A becomes 0a.
        std::snprintf(text, sizeof text, "%02x", *ParseNumber<unsigned>(*options.Interface, 16));
        interface = text;
    }
    const TListedChips listed = ListChipsToLog();
    for (const DeviceInfoNode& chip : listed.Chips) {
        if (SerialNumberText(chip) == word) {
            resolved.Chip = chip;
            break;
        }
    }
    // Only a chip that was not found is an error here. A driver failure does not matter if the
    // wanted chip was listed all the same.
    if (!resolved.Chip) {
        if (listed.Outcome == TChipListOutcome::DriverFailed) {
            err << PlainText(listed.LastReport) << '\n';
            resolved.Failed = ExitDriverFailed;
        } else {
            err << "No K9R chip has the serial number " << PlainText(word) << '\n';
            resolved.Failed = ExitNoSuchChip;
        }
        return resolved;
    }
    TChipPorts ports;
    const ZX_STATUS status = ListChipPorts(resolved.Chip->LocId, ports);
    // The first port that matches wins, or simply the first one when no interface was asked for. A
    // failed listing matches nothing, so it ends in the empty-node branch below, where the check
    // is given its status.
    for (const TChipPortInfo& port : ports.Ports) {
        if (status == ZX_OK && (interface.empty() || port.Interface == interface)) {
            resolved.Target.Node = port.Node;
            resolved.Target.Interface = port.Interface;
            break;
        }
    }
    // Set for chips only. Run takes an empty Serial to mean a device path, which it neither
    // watches nor follows.
    resolved.Target.Serial = word;
    if (resolved.Target.Node.empty()) {
        err << "K9R chip " << PlainText(word) << " has no serial port"
            << (interface.empty() ? "" : " on interface " + interface) << '\n';
        // What the check says of the chip: no driver, claimed, gone.
        const TSystemIdentity identity;
        const TCheckContext context{&identity, {}, {}, ThisCliCommand()};
        const TChipCheck check = CheckChipPorts(*resolved.Chip, status, ports, context);
        err << FindingsText(check.Findings, PlainText);
        resolved.Failed = ExitNoPort;
    }
    return resolved;
}

// Writes all of data to a descriptor that blocks; false when it cannot.
bool WriteAll(int fd, std::string_view data) {
    // One write may take only part of the data, so the rest is tried again from where it stopped.
    // A write that takes nothing counts as a failure, which keeps this from looping forever.
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// One terminal session. Run creates the follower and then drives everything from a single poll
// loop: port bytes go through ReadPort, ShowReceived and Show to stdout, and input goes through
// ReadInput, Keys and Send into the port's queue. The methods share their state through the
// members without locks, so all of them belong on one thread.
class TTerm {
public:
    TTerm(const TOptions& options, TResolved resolved, std::ostream& err)
        : m_options(options), m_resolved(std::move(resolved)), m_err(err),
          m_translator(options.LineEnd.value_or(TLineEnd::None)) {
        // Only stdin decides the mode. With stdout sent to a file, a typed session is still
        // interactive.
        m_interactive = isatty(STDIN_FILENO) != 0;
        m_quietMs = options.QuietTimeoutMs.value_or(1000);
        m_formatter.SetHex(options.Hex);
        m_formatter.SetTimestamps(options.Timestamps);
    }

    TExitStatus Run();

private:
    void Say(const std::string& text);
    void Tell(const TFollowNews& news);
    bool ShowReceived(std::string_view chunk);
    bool Show(std::string text);
    bool ReadPort();
    void ReadInput();
    void Keys(std::string_view keys);
    void Command(char key);
    void Send(std::string_view bytes);
    int PollTimeout() const;

    // Held by reference, so the options must outlive the session; RunTerm keeps both in one call.
    const TOptions& m_options;
    TResolved m_resolved;
    std::ostream& m_err;
    // Empty until Run makes it. Send, Command, ReadPort and PollTimeout use it unchecked, so they
    // may only run after that.
    std::unique_ptr<TChipFollower> m_follower;
    std::unique_ptr<TChipChangeMonitor> m_monitor;
    TReceiveFormatter m_formatter;
    TLineEndTranslator m_translator;
    TSessionLog m_log;
    TRawConsole m_console;
    bool m_interactive = false;
    bool m_inputEnded = false;
    // Kept between reads, since Ctrl+T and its command key usually arrive in separate ones.
    bool m_afterEscape = false;
    bool m_quit = false;
    bool m_outputFailed = false;
    bool m_keysDroppedTold = false;
    bool m_hexPending = false;
    int m_quietMs = 1000;
    // Traffic in both directions moves this one, and the quiet time is measured from it.
    // m_lastByte moves only with received bytes and times the half hex line.
    TClock::time_point m_lastActivity = TClock::now();
    TClock::time_point m_lastByte = TClock::now();
    TClock::time_point m_lostAt = TClock::now();
    TClock::time_point m_nextLook = TClock::now();
};

// PlainText escapes line feeds too, so text must be a single line; Tell splits longer messages
// before they get here.
void TTerm::Say(const std::string& text) {
    // Raw mode: a line end of our own needs its carriage return.
    std::string line = "tagmark-cli: " + PlainText(text) + (m_interactive ? "\r\n" : "\n");
    m_err << line << std::flush;
}

void TTerm::Tell(const TFollowNews& news) {
    if (news.Kind == TFollowNews::TKind::Nothing)
        return;
    std::size_t start = 0;
    // Says each line by itself. For "a\nb" the first pass says a and moves start to 2; the second
    // finds no line feed, says b and stops.
    while (start <= news.Message.size()) {
        const std::size_t end = news.Message.find('\n', start);
        Say(news.Message.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!news.Findings.empty()) {
        std::string text = FindingsText(news.Findings, PlainText);
        // The findings keep their line feeds, so in raw mode each needs a carriage return, or the
        // lines would step across the screen.
        if (m_interactive) {
            std::string crlf;
            for (char c : text)
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            text = crlf;
        }
        m_err << text << std::flush;
    }
    // The wait for the chip's return is counted from here, see the Waiting branch in Run.
    if (news.Kind == TFollowNews::TKind::Unplugged || news.Kind == TFollowNews::TKind::Lost)
        m_lostAt = TClock::now();
}

bool TTerm::Show(std::string text) {
    if (text.empty())
        return true;
    // The log is written before the carriage returns are added, so it gets plain line feeds. A
    // failed write is reported but does not stop the output.
    if (m_log.IsOpen() && !m_log.Write(text))
        Say(m_log.Error());
    if (m_interactive && m_formatter.Hex()) {
        std::string crlf;
        crlf.reserve(text.size() + text.size() / 64);
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        text.swap(crlf);
    }
    if (!WriteAll(STDOUT_FILENO, text)) {
        // Ends the loop in Run, which then returns ExitOutputFailed whatever else happened.
        m_outputFailed = true;
        return false;
    }
    return true;
}

bool TTerm::ShowReceived(std::string_view chunk) {
    if (!m_formatter.Hex() && !m_formatter.Timestamps() && !m_log.IsOpen()) {
        // The bytes as they came, without a copy.
        if (!WriteAll(STDOUT_FILENO, chunk)) {
            m_outputFailed = true;
            return false;
        }
        return true;
    }
    std::string text;
    m_formatter.Format(chunk, TReceiveClock::now(), text);
    // Makes PollTimeout wake the loop after HexLineWaitMs, so Run can show a line that is still
    // incomplete.
    m_hexPending = m_formatter.Hex() && !m_formatter.Timestamps();
    return Show(std::move(text));
}

// Reads what the port has, until it has no more or a turn's worth of
// reads is done (then typed keys and signals get their turn); false when
// the port was lost. A short read does not end the turn: a pseudo-terminal
// hands over a few KiB per read while more is on its way, and the read
// after it waits for that in the kernel, where a poll would be one more
// system call per chunk.
bool TTerm::ReadPort() {
    // Static to keep 64 KiB off the stack. The contents are used up by ShowReceived before the
    // next read overwrites them.
    static char buffer[ChunkSize];
    TSerialPort* port = m_follower->Port();
    for (int round = 0; round < ReadsPerTurn && port; ++round) {
        std::size_t count = 0;
        const TIoStatus status = port->Read(buffer, sizeof buffer, &count);
        if (status == TIoStatus::WouldBlock)
            return true;
        if (status != TIoStatus::Ok)
            return false;
        m_lastActivity = m_lastByte = TClock::now();
        // Failed output is not a lost port, hence true: Run sees m_outputFailed itself, and the
        // follower is not told of a loss.
        if (!ShowReceived(std::string_view(buffer, count)))
            return true;
    }
    return true;
}

// Only queues the bytes; Run flushes the queue later in the same turn. Without a port they are
// dropped.
void TTerm::Send(std::string_view bytes) {
    TSerialPort* port = m_follower->Port();
    if (!port) {
        // Said once per session rather than for every key.
        if (m_interactive && !m_keysDroppedTold) {
            Say("not connected: what is typed now is not sent");
            m_keysDroppedTold = true;
        }
        return;
    }
    if (m_options.LineEnd) {
        std::string translated;
        m_translator.Translate(bytes, translated);
        port->Queue(translated);
    } else {
        port->Queue(bytes);
    }
}

void TTerm::Command(char key) {
    switch (key) {
    case 'q':
        m_quit = true;
        break;
    case 'b':
        if (!m_follower->Port())
            Say("not connected");
        else if (!m_follower->Port()->SendBreak())
            Say(std::string("the port sends no break: ") + std::strerror(errno));
        else
            Say("break sent");
        break;
    case 'd':
    case 'r': {
        // Both keys share this code. The new state is the opposite of the one the follower holds,
        // so repeated presses alternate on and off.
        const bool dtr = key == 'd';
        const bool on = !(dtr ? m_follower->Dtr() : m_follower->Rts());
        const bool done = dtr ? m_follower->SetDtr(on) : m_follower->SetRts(on);
        Say(std::string(dtr ? "DTR " : "RTS ") + (on ? "on" : "off") +
            (done ? ""
                  : std::string(" (the port has no modem lines: ") + std::strerror(errno) + ")"));
        break;
    }
    case 't':
        m_formatter.SetTimestamps(!m_formatter.Timestamps());
        Say(std::string("time stamps ") + (m_formatter.Timestamps() ? "on" : "off"));
        break;
    case 'x': {
        std::string rest;
        // A half line collected in the old format is shown before the switch, so the two formats
        // do not mix in one line.
        m_formatter.EndChunk(rest);
        Show(rest);
        m_formatter.SetHex(!m_formatter.Hex());
        Say(std::string("hex ") + (m_formatter.Hex() ? "on" : "off"));
        break;
    }
    // Pressing Ctrl+T twice is the way to send a single 0x14 to the port.
    case Escape:
        Send(std::string_view(&Escape, 1));
        break;
    default:
        Say("Ctrl+T then: q quit, b send a break, d DTR on/off, r RTS on/off, t time stamps "
            "on/off, x hex on/off, ? this list, Ctrl+T send Ctrl+T");
        break;
    }
}

// Sends the runs between commands and carries out the commands in the order typed. For a, b,
// Ctrl+T, t, c: ab is sent at index 2, t is run as a command at index 3 and start becomes 4, and c
// is sent after the loop. If the chunk ends in Ctrl+T, start equals its size and nothing is left
// over.
void TTerm::Keys(std::string_view keys) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (m_afterEscape) {
            m_afterEscape = false;
            Command(keys[i]);
            start = i + 1;
        } else if (keys[i] == Escape) {
            Send(keys.substr(start, i - start));
            m_afterEscape = true;
            start = i + 1;
        }
    }
    if (start < keys.size())
        Send(keys.substr(start));
}

void TTerm::ReadInput() {
    static char buffer[16 * 1024];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // End of file and read errors both end the input; the session itself may go on to receive.
    if (got <= 0) {
        m_inputEnded = true;
        return;
    }
    m_lastActivity = TClock::now();
    const std::string_view bytes(buffer, static_cast<std::size_t>(got));
    // In a pipe 0x14 has no special meaning and is sent like any other byte.
    if (m_interactive)
        Keys(bytes);
    else
        Send(bytes);
}

// The shortest of the waits that apply, or -1 to sleep until a descriptor wakes the loop. With a
// half hex line pending and a retry due in 400 ms, it is 100.
int TTerm::PollTimeout() const {
    int wait = -1;
    const auto least = [&wait](int ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (m_hexPending)
        least(HexLineWaitMs);
    if (const auto retry = m_follower->RetryInMs())
        least(*retry);
    if (!m_monitor && m_follower->State() == TFollowState::Waiting)
        least(LookAgainMs);
    // The quiet time has no event of its own, so it is checked four times per period: 1000 ms
    // gives a wake-up every 250 ms. The lower bound of 1 matters below 4 ms, where the division
    // gives 0 and the loop would spin.
    if (!m_interactive)
        least(std::max(1, m_quietMs / 4));
    return wait;
}

TExitStatus TTerm::Run() {
    if (m_options.TermLog && !m_log.Open(*m_options.TermLog))
        Say(m_log.Error() + " The terminal goes on without it.");
    // Points into m_resolved and is captured by the follower's callback, so m_resolved must not
    // change from here on. It is declared before m_follower and therefore outlives it.
    const DeviceInfoNode* chip = m_resolved.Chip ? &*m_resolved.Chip : nullptr;
    m_follower =
        std::make_unique<TChipFollower>(m_resolved.Target, m_options.TermSettings, nullptr, nullptr,
                                        [chip](const std::string& node, const TOpenResult& result) {
                                            return WhyPortWillNotOpen(node, result, chip);
                                        });
    const bool follows = !m_resolved.Target.Serial.empty() && m_resolved.Target.Follow;
    // A chip's terminal watches plugging even when it does not follow: an
    // unplugged chip's port may not say it is gone.
    if (!m_resolved.Target.Serial.empty()) {
        // Watch before the open, so a replug right after it is not missed.
        ZX_STATUS status = ZX_OK;
        m_monitor = TChipChangeMonitor::Open(&status);
        if (!m_monitor)
            Say("plugging cannot be watched (driver library status " + std::to_string(status) +
                "): the chip is looked for every second while it is away");
    }
    // Opened before raw mode is entered, so the failure messages below can use plain line feeds
    // and go straight to m_err instead of through Say.
    const TFollowNews opened = m_follower->Start();
    if (opened.Kind == TFollowNews::TKind::OpenFailed) {
        if (opened.Error == TOpenError::BadSettings) {
            m_err << "tagmark-cli: " << PlainText(opened.Message) << '\n';
            return ExitBadSettings;
        }
        m_err << "tagmark-cli: " << PlainText(opened.Message) << '\n'
              << FindingsText(opened.Findings, PlainText);
        return ExitCouldNotOpen;
    }
    TSignalWatch signals;
    // If raw mode cannot be had, the session goes on as a filter: no Ctrl+T commands, plain line
    // ends and an end after the quiet time.
    if (m_interactive && !m_console.Enter(STDIN_FILENO))
        m_interactive = false;
    Tell(opened);
    if (m_interactive)
        Say("Ctrl+T ? lists the commands, Ctrl+T q quits");
    else if (follows)
        Say("following the chip: if it is unplugged, its port is opened again when it is back");

    TExitStatus result = ExitDone;
    // Each turn builds the poll set afresh, because the port and the wish for input can change
    // between turns. It then handles signals, the port, input, chip changes and timers in that
    // order, and last decides whether to end.
    while (!m_quit && !m_outputFailed) {
        TSerialPort* port = m_follower->Port();
        pollfd fds[4];
        nfds_t count = 0;
        // Returns the entry's index, which is tested for -1 below when a descriptor was left out.
        // fds has room for exactly the four that can be watched.
        const auto watch = [&](int fd, short events) {
            fds[count] = {fd, events, 0};
            return static_cast<int>(count++);
        };
        const int signalAt = watch(signals.Descriptor(), POLLIN);
        // Input is held back while the port's queue is full, and in a pipe
        // while there is no port to send it to: nothing is dropped.
        const bool wantInput = !m_inputEnded && (m_interactive || (port && !port->QueueFull()));
        // An interactive session reads its keys even without a port or with a full queue, so that
        // Ctrl+T q still works then.
        const int inputAt = wantInput ? watch(STDIN_FILENO, POLLIN) : -1;
        // POLLOUT is asked for only with bytes queued; an idle port is nearly always writable and
        // would wake the loop without end.
        const int portAt =
            port ? watch(port->Descriptor(),
                         static_cast<short>(POLLIN | (port->WantsWrite() ? POLLOUT : 0)))
                 : -1;
        const int monitorAt = m_monitor ? watch(m_monitor->Descriptor(), POLLIN) : -1;
        const int ready = ::poll(fds, count, PollTimeout());
        // An interrupted poll is not an error. The descriptors are skipped because ready is not
        // positive, and the timed work below still runs.
        if (ready < 0 && errno != EINTR) {
            Say(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (ready > 0 && fds[signalAt].revents) {
            if (const int signal = signals.Read()) {
                // Restored before the signal is acted on, so the shell does not get back a
                // terminal in raw mode.
                m_console.Restore();
                signals.Die(signal);
            }
        }
        bool lost = false;
        if (portAt >= 0 && ready > 0) {
            const short events = fds[portAt].revents;
            if (events & POLLIN)
                lost |= !ReadPort();
            if (!lost && (events & POLLOUT)) {
                const TIoStatus status = port->Flush();
                lost |= status == TIoStatus::Lost || status == TIoStatus::Failed;
                m_lastActivity = TClock::now();
            }
            // A hang-up with POLLIN still set may have bytes left to read, so it counts as a loss
            // only in a turn that has none.
            if (!lost && (events & (POLLHUP | POLLERR)) && !(events & POLLIN))
                lost = true;
        }
        // This may change the follower's port, so the code below asks for it again instead of
        // using the pointer from the top of the turn.
        if (lost)
            Tell(m_follower->OnPortLost());
        // A closed pipe can report POLLHUP without POLLIN. The read then returns 0 and marks the
        // input as ended.
        if (inputAt >= 0 && ready > 0 && (fds[inputAt].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadInput();
        // Typed or piped bytes go out at once where the port takes them.
        if (TSerialPort* now = m_follower->Port(); now && now->WantsWrite()) {
            const TIoStatus status = now->Flush();
            if (status == TIoStatus::Lost || status == TIoStatus::Failed)
                Tell(m_follower->OnPortLost());
        }
        if (monitorAt >= 0 && ready > 0 && (fds[monitorAt].revents & POLLIN))
            Tell(m_follower->OnChipChanges(m_monitor->ReadChanges()));
        const TClock::time_point now = TClock::now();
        if (m_follower->RetryInMs())
            Tell(m_follower->OnRetry());
        // Stands in for the monitor. m_nextLook limits the looks to one a second, however often
        // other events wake the loop.
        if (!m_monitor && m_follower->State() == TFollowState::Waiting && now >= m_nextLook) {
            m_nextLook = now + std::chrono::milliseconds(LookAgainMs);
            Tell(m_follower->OnChipChanges({false, false, true}));
        }
        if (m_hexPending && now - m_lastByte >= std::chrono::milliseconds(HexLineWaitMs)) {
            std::string rest;
            m_formatter.EndChunk(rest);
            Show(rest);
            m_hexPending = false;
        }
        // The terminal itself went away.
        if (m_interactive && m_inputEnded)
            break;
        const TFollowState state = m_follower->State();
        if (state == TFollowState::Closed) {
            result = ExitPortLost;
            break;
        }
        // The quiet time applies to filters only; an interactive session ends by command, signal
        // or loss.
        if (m_interactive)
            continue;
        const auto quiet = std::chrono::milliseconds(m_quietMs);
        // A quiet time given as an option ends the session even with input still open. The default
        // of 1000 ms counts only once the input has ended.
        const bool given = m_options.QuietTimeoutMs.has_value();
        if (state == TFollowState::Waiting) {
            if ((m_inputEnded || given) && now - m_lostAt >= quiet) {
                Say(m_follower->Name() + " did not come back");
                result = ExitPortLost;
                break;
            }
            continue;
        }
        // Relies on the follower having a port whenever it is neither Closed nor Waiting.
        const bool drained = !m_follower->Port()->WantsWrite();
        // With the default, if input ends at 0 ms and the last reply comes at 300 ms, the session
        // ends at the first wake-up from 1300 ms on. Bytes still queued hold it open, unless the
        // quiet time was given.
        if (now - m_lastActivity >= quiet && ((m_inputEnded && drained) || given))
            break;
    }
    // The last half line is shown while the terminal is still raw, to match the carriage returns
    // Show adds. It also precedes the check of m_outputFailed, which this write can still set.
    std::string rest;
    m_formatter.EndChunk(rest);
    Show(rest);
    m_console.Restore();
    if (m_outputFailed)
        return ExitOutputFailed;
    return result;
}

} // namespace

// The output stream is unused: received bytes go straight to STDOUT_FILENO, and messages go to
// err.
TExitStatus RunTerm(const TOptions& options, std::ostream&, std::ostream& err) {
    TResolved resolved = Resolve(options, err);
    if (resolved.Failed)
        return *resolved.Failed;
    TTerm term(options, std::move(resolved), err);
    return term.Run();
}
