#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SerialSettings.h"
#include "sys/FileDescriptor.h"

// One open serial port, for an event loop: the descriptor is non-blocking,
// the owner watches Descriptor() (poll, or a QSocketNotifier per direction)
// and calls Read() when it is readable and Flush() when it is writable and
// WantsWrite() says there is something to write. Nothing here blocks.
//
// Opening a port raises DTR and RTS, which resets many boards: only the
// terminal opens a port, and only when the person asked for it.

// The modem lines, behind a seam: a pseudo-terminal has none (TIOCMGET is
// ENOTTY there), so tests put their own in.
struct TModemLines {
    bool Cts = false;
    bool Dsr = false;
    bool Dcd = false;
    bool Ri = false;
    bool operator==(const TModemLines&) const = default;
};

class IModemControl {
public:
    virtual ~IModemControl() = default;
    // Sets DTR or RTS on the descriptor; false with errno set when the port
    // cannot.
    virtual bool SetDtr(int fd, bool on) = 0;
    virtual bool SetRts(int fd, bool on) = 0;
    // The input lines; nothing (errno set) when the port has none.
    virtual std::optional<TModemLines> Read(int fd) = 0;
};

// TIOCMBIS/TIOCMBIC/TIOCMGET on the descriptor.
class TSystemModemControl : public IModemControl {
public:
    bool SetDtr(int fd, bool on) override;
    bool SetRts(int fd, bool on) override;
    std::optional<TModemLines> Read(int fd) override;
};

// A process that has the port open: its id and name (/proc/<pid>/comm).
struct TPortHolder {
    pid_t Pid = 0;
    std::string Name;
};

// Why an open failed.
enum class TOpenError {
    None,
    NotThere,    // no such node (ENOENT, ENODEV, ENXIO)
    NoAccess,    // EACCES, EPERM
    Locked,      // another program holds the port's lock (flock) or TIOCEXCL (EBUSY)
    NotSerial,   // the node is no terminal (tcgetattr fails with ENOTTY)
    BadSettings, // the settings were refused (see TSerialPort::Apply)
    Other,       // any other error of the system
};

struct TOpenResult {
    std::unique_ptr<class TSerialPort> Port; // set on success
    TOpenError Error = TOpenError::None;
    int Errno = 0;
    // The system's words for it ("Permission denied"), or the lock's holder
    // as "held by minicom (process 1234)".
    std::string Words;
    // With Locked: the processes that hold the node open, when they can be
    // seen (another user's may not be).
    std::vector<TPortHolder> Holders;
};

// How a read or a flush went.
enum class TIoStatus {
    Ok,         // bytes moved (maybe none: the port had nothing or took nothing)
    WouldBlock, // nothing to move now; wait for the descriptor
    Lost,       // the port is gone (EIO, ENXIO, ENODEV or a hang-up): unplugged
    Failed,     // another error; errno tells which
};

class TSerialPort {
public:
    // Opens the node with O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC, takes the
    // lock (flock LOCK_EX|LOCK_NB, then TIOCEXCL where the port allows it:
    // a port without the ioctl is used unlocked by it, never refused), puts
    // it in raw mode with the settings, and raises DTR and RTS. modem is the
    // seam for the modem lines (null: TSystemModemControl).
    static TOpenResult Open(const std::string& node, const TSerialSettings& settings,
                            std::shared_ptr<IModemControl> modem = nullptr);
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    const std::string& Node() const { return m_node; }
    int Descriptor() const { return m_fd.Get(); }

    // Applies the settings at once, on the open port (no reopen): standard
    // rates through tcsetattr, others through TCSETS2 with BOTHER. False,
    // with the reason in *reason, when the port refuses them; the port then
    // keeps the settings it had.
    bool Apply(const TSerialSettings& settings, std::string* reason = nullptr);
    const TSerialSettings& Settings() const { return m_settings; }

    // Reads what is waiting, at most room bytes, into buffer; *count is how
    // many (0 with WouldBlock).
    TIoStatus Read(char* buffer, std::size_t room, std::size_t* count);

    // Output. Queue() takes the bytes (all of them, always: nothing is
    // dropped), Flush() writes as much of the queue as the port takes now,
    // in order, each byte once. The owner holds back its input while
    // QueueFull() (a file, a pipe, a window's typing is read no further) and
    // watches the descriptor for writing while WantsWrite().
    void Queue(std::string_view bytes);
    TIoStatus Flush();
    bool WantsWrite() const { return m_queued > 0; }
    std::size_t Queued() const { return m_queued; }
    bool QueueFull() const { return m_queued >= QueueLimit; }
    // What the queue may hold before the owner is asked to hold back.
    static constexpr std::size_t QueueLimit = 64 * 1024;
    // Forgets what is queued and not yet written (the person cancelled a
    // file being sent); the bytes already written stay written.
    void DropQueued();

    // Bytes read and written since the open.
    std::uint64_t BytesRead() const { return m_read; }
    std::uint64_t BytesWritten() const { return m_written; }

    // A break of about a quarter of a second (tcsendbreak). False, with
    // errno, when the port cannot.
    bool SendBreak();

    // DTR and RTS, raised at the open. False with errno when the port has
    // no modem lines; the state asked for is remembered either way.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool Dtr() const { return m_dtr; }
    bool Rts() const { return m_rts; }
    // CTS, DSR, DCD and RI now; nothing when the port has no modem lines.
    std::optional<TModemLines> ModemLines();

private:
    TSerialPort(std::string node, TFileDescriptor fd, std::shared_ptr<IModemControl> modem);

    std::string m_node;
    TFileDescriptor m_fd;
    std::shared_ptr<IModemControl> m_modem;
    TSerialSettings m_settings;
    // Queued output: chunks in order, the first one written from m_offset.
    struct TChunks;
    std::unique_ptr<TChunks> m_chunks;
    std::size_t m_queued = 0;
    std::uint64_t m_read = 0;
    std::uint64_t m_written = 0;
    bool m_dtr = true;
    bool m_rts = true;
};

// The processes that have the node open (by device and inode, from /proc:
// opening nothing), for "held by ..." when the lock is taken.
std::vector<TPortHolder> PortHolders(const std::string& node);

// "minicom (process 1234)", several joined with ", ".
std::string HoldersText(const std::vector<TPortHolder>& holders);

// The termios settings of a descriptor read back as TSerialSettings (the
// rate from TCGETS2 when the port has it, from cfgetospeed otherwise);
// nothing when it is no terminal. For tests and the status line.
std::optional<TSerialSettings> ReadSettings(int fd);
