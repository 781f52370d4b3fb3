/*
 * Opens a serial device, takes it for this process, and moves bytes through a non-blocking
 * descriptor. Open checks the settings, opens the node, makes sure it is a terminal, locks it and
 * only then applies the settings, so a port in use by a lock holder is not reconfigured. After
 * that the owner's loop drives Read and Flush, while Queue only stores bytes in memory. The queue
 * buffer, its offset and m_queued change together, and modem lines go through a replaceable
 * object.
 */
#include "SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Termios2.h"
#include "TermiosFrame.h"
#include "ports/SystemView.h"

namespace {

// Pairs a rate in baud with its termios constant, whose value need not be the rate itself.
// RateCode and RateBaud search the same table in opposite directions, so one entry serves both.
struct TRate {
    std::uint32_t Baud;
    speed_t Code;
};

constexpr TRate Rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Nothing here means the rate has no constant, such as 250000; Apply then takes the custom rate
// path.
std::optional<speed_t> RateCode(std::uint32_t baud) {
    for (const TRate& rate : Rates) {
        if (rate.Baud == baud)
            return rate.Code;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> RateBaud(speed_t code) {
    for (const TRate& rate : Rates) {
        if (rate.Code == code)
            return rate.Baud;
    }
    return std::nullopt;
}

// These errors mean the device itself is gone, which Read and Flush report apart from other
// failures.
bool Lost(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// TIOCMBIS and TIOCMBIC touch only the bits in the mask, so changing DTR leaves RTS as it was.
bool ModemBit(int fd, int bit, bool on) {
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

} // namespace

bool TSystemModemControl::SetDtr(int fd, bool on) {
    return ModemBit(fd, TIOCM_DTR, on);
}

bool TSystemModemControl::SetRts(int fd, bool on) {
    return ModemBit(fd, TIOCM_RTS, on);
}

std::optional<TModemLines> TSystemModemControl::Read(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return std::nullopt;
    // The values are given by position and must follow the field order of TModemLines: CTS, DSR,
    // DCD, RI.
    return TModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
                       (bits & TIOCM_RI) != 0};
}

struct TSerialPort::TChunks {
    // Written from Offset on; the written front is cut off now and then, so
    // the buffer never grows past what is queued and a little more.
    std::string Bytes;
    // Bytes.size() minus Offset equals m_queued between calls; Queue, Flush and DropQueued each
    // keep this true.
    std::size_t Offset = 0;
};

TSerialPort::TSerialPort(std::string node, TFileDescriptor fd, std::shared_ptr<IModemControl> modem)
    : m_node(std::move(node)), m_fd(std::move(fd)), m_modem(std::move(modem)),
      m_chunks(std::make_unique<TChunks>()) {}

// Exclusive mode belongs to the terminal, not to one descriptor, so it is lifted here while the
// descriptor is still open; members are destroyed after this body.
TSerialPort::~TSerialPort() {
    if (m_fd.Valid())
        ioctl(m_fd.Get(), TIOCNXCL);
}

TOpenResult TSerialPort::Open(const std::string& node, const TSerialSettings& settings,
                              std::shared_ptr<IModemControl> modem) {
    TOpenResult result;
    const auto fail = [&](TOpenError error, int code) {
        result.Error = error;
        result.Errno = code;
        result.Words = std::strerror(code);
    };
    std::string reason;
    // Checked before the node is touched, since opening alone can raise the modem lines. Errno
    // stays 0 for this refusal.
    if (!ValidSettings(settings, &reason)) {
        result.Error = TOpenError::BadSettings;
        result.Words = reason;
        return result;
    }
    // O_NONBLOCK also keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    TFileDescriptor fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int code = errno;
        switch (code) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            fail(TOpenError::NotThere, code);
            return result;
        case EACCES:
        case EPERM:
            fail(TOpenError::NoAccess, code);
            return result;
        case EBUSY:
            // The error is already in code, because the scan for holders may change errno. The
            // failed open added no descriptor of ours, so the list is kept whole.
            result.Holders = PortHolders(node);
            fail(TOpenError::Locked, code);
            if (!result.Holders.empty())
                result.Words = "held by " + HoldersText(result.Holders);
            return result;
        default:
            fail(TOpenError::Other, code);
            return result;
        }
    }
    termios probe{};
    // Asked before locking, so a node that is no terminal is reported as such and never locked.
    if (tcgetattr(fd.Get(), &probe) != 0) {
        fail(errno == ENOTTY ? TOpenError::NotSerial : TOpenError::Other, errno);
        return result;
    }
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            // Ours are among the descriptors that have it open: leave them out.
            for (const TPortHolder& holder : PortHolders(node)) {
                if (holder.Pid != getpid())
                    result.Holders.push_back(holder);
            }
            fail(TOpenError::Locked, code);
            // Replaces the system's words that fail has just stored, so it must come after that
            // call.
            result.Words = result.Holders.empty() ? std::string("locked by another program")
                                                  : "held by " + HoldersText(result.Holders);
            return result;
        }
        // A file system without locks does not stop the terminal.
    }
    // Where the port has no TIOCEXCL (an emulated node), the lock above is
    // all there is.
    ioctl(fd.Get(), TIOCEXCL);
    std::unique_ptr<TSerialPort> port(new TSerialPort(
        node, std::move(fd), modem ? std::move(modem) : std::make_shared<TSystemModemControl>()));
    // On refusal the port object is destroyed on return, and its destructor lifts the exclusive
    // mode again.
    if (!port->Apply(settings, &reason)) {
        result.Error = TOpenError::BadSettings;
        result.Words = reason;
        return result;
    }
    result.Port = std::move(port);
    return result;
}

// Starts from the port's present termios, kept in before for going back. m_settings changes only
// at the end, so Settings() reports the last set that was applied in full.
bool TSerialPort::Apply(const TSerialSettings& settings, std::string* reason) {
    const auto refuse = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    std::string why;
    if (!ValidSettings(settings, &why))
        return refuse(why);
    termios before{};
    if (tcgetattr(m_fd.Get(), &before) != 0)
        return refuse(std::string("the port's settings cannot be read: ") + std::strerror(errno));
    termios t = before;
    SetTermiosFrame(t, settings);
    const std::optional<speed_t> code = RateCode(settings.Baud);
    // A custom rate goes on top of the frame set with a table rate first.
    const speed_t tableRate = code ? *code : B38400;
    cfsetispeed(&t, tableRate);
    cfsetospeed(&t, tableRate);
    if (tcsetattr(m_fd.Get(), TCSANOW, &t) != 0)
        return refuse(std::string("the port refuses these settings: ") + std::strerror(errno));
    if (!code && !SetCustomRate(m_fd.Get(), settings.Baud)) {
        // Saved first, as the tcsetattr that puts the old settings back may overwrite errno.
        const int error = errno;
        tcsetattr(m_fd.Get(), TCSANOW, &before);
        return refuse("the port does not take the rate " + std::to_string(settings.Baud) + ": " +
                      std::strerror(error));
    }
    m_settings = settings;
    return true;
}

// The count stays 0 unless bytes arrived. An interrupted read is tried again, and m_read grows
// only by what was really received.
TIoStatus TSerialPort::Read(char* buffer, std::size_t room, std::size_t* count) {
    *count = 0;
    while (true) {
        const ssize_t got = ::read(m_fd.Get(), buffer, room);
        if (got > 0) {
            *count = static_cast<std::size_t>(got);
            m_read += static_cast<std::uint64_t>(got);
            return TIoStatus::Ok;
        }
        // Zero bytes for a non-empty buffer counts as a hang-up; for an empty buffer it says
        // nothing about the port.
        if (got == 0)
            return room == 0 ? TIoStatus::Ok : TIoStatus::Lost;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TIoStatus::WouldBlock;
        return Lost(errno) ? TIoStatus::Lost : TIoStatus::Failed;
    }
}

// The limit is not enforced here; QueueFull() only tells the owner to hold back.
void TSerialPort::Queue(std::string_view bytes) {
    TChunks& out = *m_chunks;
    // The written front is cut only once it is at least half the buffer: with 100 bytes and Offset
    // 60, the remaining 40 move to the front. No more bytes are moved than were already written,
    // which keeps many small writes cheap.
    if (out.Offset > 0 && out.Offset >= out.Bytes.size() / 2) {
        out.Bytes.erase(0, out.Offset);
        out.Offset = 0;
    }
    out.Bytes.append(bytes);
    m_queued += bytes.size();
}

TIoStatus TSerialPort::Flush() {
    TChunks& out = *m_chunks;
    while (m_queued > 0) {
        // A short write is normal: if 4 of 10 bytes are taken, Offset grows by 4, m_queued falls
        // to 6 and the loop tries again. On any early return the unwritten bytes stay queued in
        // order.
        const ssize_t put = ::write(m_fd.Get(), out.Bytes.data() + out.Offset, m_queued);
        if (put > 0) {
            const auto n = static_cast<std::size_t>(put);
            out.Offset += n;
            m_queued -= n;
            m_written += n;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return TIoStatus::WouldBlock;
        return Lost(errno) ? TIoStatus::Lost : TIoStatus::Failed;
    }
    out.Bytes.clear();
    out.Offset = 0;
    return TIoStatus::Ok;
}

void TSerialPort::DropQueued() {
    m_chunks->Bytes.clear();
    m_chunks->Offset = 0;
    m_queued = 0;
}

bool TSerialPort::SendBreak() {
    return tcsendbreak(m_fd.Get(), 0) == 0;
}

bool TSerialPort::SetDtr(bool on) {
    // Stored before the call, so Dtr() gives the state asked for even when the port refuses it.
    m_dtr = on;
    return m_modem->SetDtr(m_fd.Get(), on);
}

bool TSerialPort::SetRts(bool on) {
    m_rts = on;
    return m_modem->SetRts(m_fd.Get(), on);
}

std::optional<TModemLines> TSerialPort::ModemLines() {
    return m_modem->Read(m_fd.Get());
}

// Compares device and inode instead of names, so a descriptor opened through another path to the
// node is found too. The list is empty when the node cannot be examined.
std::vector<TPortHolder> PortHolders(const std::string& node) {
    std::vector<TPortHolder> holders;
    const std::optional<TNodeInfo> info = StatNode(node);
    if (!info)
        return holders;
    // Only the descriptors of this one node are kept from the scan.
    const TNodeSet wanted{{info->Device, info->Inode}};
    for (const TProcessInfo& process : TProcTable().Processes(wanted)) {
        for (const TNodeInfo& file : process.Files) {
            if (file.Device == info->Device && file.Inode == info->Inode) {
                holders.push_back({process.Pid, process.Name});
                // One match is enough: a process with several descriptors on the node is listed
                // once.
                break;
            }
        }
    }
    return holders;
}

std::string HoldersText(const std::vector<TPortHolder>& holders) {
    std::string text;
    for (const TPortHolder& holder : holders) {
        if (!text.empty())
            text += ", ";
        text += holder.Name + " (process " + std::to_string(holder.Pid) + ")";
    }
    return text;
}

std::optional<TSerialSettings> ReadSettings(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return std::nullopt;
    TSerialSettings settings;
    ReadTermiosFrame(t, settings);
    // The exact rate comes first, since a custom one has no entry in the table. A rate that
    // neither way can tell becomes 0, which ValidSettings refuses.
    if (const auto custom = ReadRate(fd))
        settings.Baud = *custom;
    else if (const auto baud = RateBaud(cfgetospeed(&t)))
        settings.Baud = *baud;
    else
        settings.Baud = 0;
    return settings;
}
