#pragma once

#include <sys/types.h>

// glib before Qt: Qt defines "signals" as a keyword, glib uses it as a name.
#include "MockUsb.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "ProcessRun.h"
#include "ScriptServer.h"

// What the tests of tagmark-cli share: the built program copied into a
// temporary folder, the devices umockdev simulates, the servers on loopback,
// and the table of command lines with their status, output and log.

inline const QString LookupFailed = "Server not responding - check you have connection to internet";
inline const QString ConnectTimedOut =
    "Connect timed out - check your connections or possibly increase timout valie in ini file "
    "(requires application restart)";
inline const QString ConnectFailed =
    "Connection Error network not connected or timeout value in ini file too low";
inline const QString LongLabel = QString(64, 'x') + ".example";

// The attached devices of a row, simulated by umockdev.
enum class TDevices { None, Three, OtherModel, Awkward, Demo, Dual };

QList<TUsbDevice> DevicesOf(TDevices devices);

// A dual chip: its interfaces made in reverse order, each with a driver, a
// usb-serial port with its node and udev's stable names.
void AttachDual(TMockUsb& usb);

// The devices and their serial ports: of the three K9R chips the first has
// a usb-serial port, the second a cdc-acm one, the third no driver bound.
bool Attach(TMockUsb& usb, TDevices devices);

// What the server side of a row does.
enum class TServer {
    None,
    Reference,
    Closed,
    Full,
    Answer,
    CloseAfterFirst,
    Silent,
    WrongId,
    WrongType,
    LongReply,     // the ping's reply announces 0xFFFFFFFF bytes and sends 16 more
    LongReplyOnly, // the same with exactly the capped payload; then it answers
};

// The scripted server's side: answers the three requests, with one fault.
TScriptedSession Session(TServer kind);

// tagmark-cli and the library in a temporary folder, so it reads its
// settings and writes its log beside itself there.
class TCliCopy {
public:
    TCliCopy();
    bool IsValid() const { return m_dir.isValid() && QFile::exists(Path("tagmark-cli")); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Folder() const { return m_dir.path(); }

    using TRun = TProcessRun;
    TRun Run(const QStringList& args, const QStringList& extraEnv = {},
             const QString& outputFile = {}) const {
        return Start(Path("tagmark-cli"), args, extraEnv, outputFile);
    }
    // Through another program that runs it, such as setpriv.
    TRun RunVia(const QStringList& wrapper, const QStringList& args) const {
        return Start(wrapper[0], wrapper.mid(1) + QStringList{Path("tagmark-cli")} + args, {}, {});
    }
    // Arguments that are not text (a QString holds no stray byte) are made
    // by the shell: words is a command line for sh, after the program.
    TRun RunInShell(const QString& words) const {
        return Start("/bin/sh", {"-c", "exec \"$0\" " + words, Path("tagmark-cli")}, {}, {});
    }

private:
    static TRun Start(const QString& program, const QStringList& args, const QStringList& extraEnv,
                      const QString& outputFile);

    QTemporaryDir m_dir;
};

// The owner, group and mode of a node of the test bed: set on the pty it
// stands for.
bool SetNode(TMockUsb& usb, const QByteArray& node, uid_t owner, gid_t group, mode_t mode);

QString Filled(QString text, int port);

// The table of whole command lines: each row gives the arguments, the
// devices and server it runs with, the Vantrel.ini beside the program, the
// exit status, patterns for the whole standard output and error, and the
// log's messages. %PORT% in a row stands for the server's port.
void AddCommandLineColumns();
// Runs the current row of that table and checks it.
void CheckCommandLine();

Q_DECLARE_METATYPE(TDevices)
Q_DECLARE_METATYPE(TServer)
