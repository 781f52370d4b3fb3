/*
 * Supplies what a table-driven test of the command line needs: simulated USB devices, a scripted
 * or real server on loopback, and a private copy of the program to run against them. A test first
 * calls AddCommandLineColumns, adds its rows, then lets CheckCommandLine play the current row.
 * That function attaches the devices and starts the server before it runs the program, because the
 * port number is known only then and has to replace %PORT% in the arguments, settings and expected
 * texts. Status, output, error text and log are compared after the program has ended.
 */
#include "CliFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include <QRegularExpression>
#include <QtTest>

#include "Frames.h"
#include "LogReader.h"
#include "LoopbackSockets.h"
#include "SpawnedServer.h"

QList<TUsbDevice> DevicesOf(TDevices devices) {
    // Fixes the vendor and product numbers at fff0 and 0001, so the entries made with it differ
    // only in place and texts. The device 1-2 below is written out in full because its product
    // number is 0002.
    const auto k9r = [](const QByteArray& name, const QByteArray& path, const QByteArray& serial,
                        const QByteArray& product) {
        return TUsbDevice{name, "fff0", "0001", "1", path, serial, product};
    };
    switch (devices) {
    case TDevices::None:
        return {};
    case TDevices::Three:
        return {k9r("1-1", "1", "ZX9R0001A", "K9R USB serial converter"),
                {"1-2", "fff0", "0002", "1", "2", QByteArray("ZX7000042"), QByteArray("other")},
                k9r("1-3.1", "3.1", "ZX9R0002B", "K9R USB serial converter"),
                k9r("1-4.1.5.2.3", "4.1.5.2.3", "ZX9R0003C", "")};
    case TDevices::OtherModel:
        return {{"1-2", "fff0", "0002", "1", "2", QByteArray("ZX7000042"), QByteArray("other")}};
    case TDevices::Awkward:
        // Mixes a tab, a quote, a backslash and a terminal sequence in the serial number. The
        // product text adds valid two-byte characters, a byte that is not UTF-8 and a lone 0x9b,
        // so text and JSON output each have something to escape.
        return {k9r("1-1", "1", "a\tb\"c\\d\x1b[2J", "caf\xc3\xa9 \xff\xc2\x9b\x9b end")};
    // Attach returns before it asks for these two, since a recording and a dual chip are not built
    // from a plain device list.
    case TDevices::Demo:
    case TDevices::Dual:
        break;
    }
    return {};
}

void AttachDual(TMockUsb& usb) {
    const QByteArray chip =
        usb.add(TUsbDevice{"1-1", "fff0", "0001", "1", "1", QByteArray("ZXD1"), QByteArray("K9R")});
    // Both creation order and port number put interface 01 first, so a listing that starts with
    // interface 00 has not merely followed either of them.
    for (const auto& [number, tty] : {std::pair<QByteArray, QByteArray>{"01", "ttyUSB9"},
                                      std::pair<QByteArray, QByteArray>{"00", "ttyUSB10"}}) {
        const QByteArray interface = usb.addInterface(chip, "1-1:1." + number.right(1), number);
        usb.bindDriver(interface, "k9r");
        usb.addPortNode(
            interface, tty, true,
            {"DEVLINKS", "/dev/serial/by-id/usb-Zarnex_K9R_ZXD1-if" + number + "-port0"});
    }
}

bool Attach(TMockUsb& usb, TDevices devices) {
    if (devices == TDevices::Demo)
        return usb.addRecording(TAGMARK_DEMO_RECORDING);
    if (devices == TDevices::Dual) {
        AttachDual(usb);
        return true;
    }
    // Three is the one set here whose devices get interfaces. Device 1-2 and the chip at
    // 1-4.1.5.2.3 match neither name below and so stay without a port.
    for (const TUsbDevice& device : DevicesOf(devices)) {
        const QByteArray path = usb.add(device);
        if (devices != TDevices::Three)
            continue;
        if (device.name == "1-1")
            usb.addPort(usb.addInterface(path, "1-1:1.0", "00"), "ttyUSB0", true);
        else if (device.name == "1-3.1")
            usb.addPort(usb.addInterface(path, "1-3.1:1.0", "00"), "ttyACM0");
    }
    return true;
}

TScriptedSession Session(TServer kind) {
    TScriptedSession session;
    session.Replies.ServerVersion = "script 2.0\x07\x9b\xc2\x9b";
    session.Replies.EncryptionVersion = "AES 1.1";
    session.Replies.WrongType = 12;
    if (kind == TServer::Silent)
        session.SilentAfter = 0;
    else if (kind == TServer::CloseAfterFirst)
        session.CloseAfter = 1;
    else if (kind == TServer::WrongId)
        session.Replies.WrongIdFor = 1;
    else if (kind == TServer::WrongType)
        session.Replies.WrongTypeFor = 3;
    else if (kind == TServer::LongReply || kind == TServer::LongReplyOnly) {
        // The rest of the over-long reply stands for the replies to the
        // next two requests, which get none of their own.
        session.Answer = [kind, replies = session.Replies](const QByteArray& request) {
            // The first request byte is its type and the second its identifier, which the reply
            // has to repeat. Type 11 gets a header announcing 0xFFFFFFFF bytes, followed by 4992
            // payload bytes and, for LongReply, 16 zero bytes that the client's next reads will
            // meet.
            if (quint8(request[0]) == 11)
                return MakeHeader(12, quint8(request[1]), 0xFFFFFFFF) + QByteArray(4992, 'x') +
                       QByteArray(kind == TServer::LongReply ? 16 : 0, '\0');
            return kind == TServer::LongReply ? QByteArray() : replies.Reply(request);
        };
    }
    return session;
}

TCliCopy::TCliCopy() {
    const QDir bin(QStringLiteral(TAGMARK_BIN_DIR));
    for (const char* file : {"tagmark-cli", "libzxdrv.so", "zxdrv.conf"}) {
        const QString name = QString::fromLatin1(file);
        QFile::copy(bin.filePath(name), m_dir.filePath(name));
        QFile::setPermissions(m_dir.filePath(name), QFile(bin.filePath(name)).permissions());
    }
}

TCliCopy::TRun TCliCopy::Start(const QString& program, const QStringList& args,
                               const QStringList& extraEnv, const QString& outputFile) {
    QProcess process;
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    // umockdev's test bed stands in for /sys; the preload library comes
    // before a sanitizer's runtime.
    env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    // These pairs go in last, so they override the settings above. The split is at the first
    // equals sign: "A=b=c" sets A to "b=c".
    for (const QString& pair : extraEnv)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, args);
    return FinishRun(process);
}

bool SetNode(TMockUsb& usb, const QByteArray& node, uid_t owner, gid_t group, mode_t mode) {
    const QByteArray path = usb.rootDir() + node;
    char target[4096];
    // readlink adds no terminating zero, so the length bounds the text. On a node that is not a
    // link it returns -1, and the path itself is changed.
    const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
    const QByteArray real = length > 0 ? QByteArray(target, length) : path;
    return ::chown(real.constData(), owner, group) == 0 && ::chmod(real.constData(), mode) == 0;
}

QString Filled(QString text, int port) {
    return text.replace("%PORT%", QString::number(port));
}

void AddCommandLineColumns() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<TDevices>("devices");
    QTest::addColumn<TServer>("server");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");     // a pattern for the whole output
    QTest::addColumn<QString>("err");     // the same for standard error
    QTest::addColumn<QStringList>("log"); // empty: no log file at all
}

void CheckCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(TDevices, devices);
    QFETCH(TServer, server);
    QFETCH(QString, ini);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, log);

    TCliCopy cli;
    QVERIFY(cli.IsValid());
    TMockUsb usb;
    QVERIFY(Attach(usb, devices));

    std::unique_ptr<TSpawnedServer> reference;
    std::unique_ptr<TScriptServer> script;
    TScriptedSession session = Session(server);
    std::unique_ptr<TClosedPort> closed;
    std::unique_ptr<TFullListener> full;
    int port = 0;
    switch (server) {
    case TServer::None:
        break;
    case TServer::Reference:
        reference = std::make_unique<TSpawnedServer>(QStringList{"--version-text", "cli 1.0"});
        port = reference->Port();
        break;
    case TServer::Closed:
        closed = std::make_unique<TClosedPort>();
        port = closed->Port();
        break;
    case TServer::Full:
        full = std::make_unique<TFullListener>();
        QVERIFY(full->Full());
        port = full->Port();
        break;
    default:
        script = std::make_unique<TScriptServer>();
        script->Serve(AnswerSession(session));
        port = script->Port();
        break;
    }
    // A port of 0 would be written into the row's arguments and turn the expected result into a
    // usage error, so a server that did not start ends the test here.
    QVERIFY(server == TServer::None || port > 0);
    // The block closes the file at its end, which flushes the settings before the program starts
    // and reads them. An empty text leaves no settings file at all.
    if (!ini.isEmpty()) {
        QFile file(cli.Path("Vantrel.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Filled(ini, port).toLatin1());
    }
    for (QString& arg : args)
        arg = Filled(arg, port);

    const TCliCopy::TRun run = cli.Run(args);
    // Joining first means the session is over, and a failure inside the scripted server is
    // reported before the mismatched status it may have caused.
    if (script) {
        script->Join();
        QCOMPARE(script->Error(), std::string());
    }
    QCOMPARE(run.Status, status);
    // The group keeps an alternative inside the pattern from escaping the anchors, and \z, unlike
    // $, does not let an extra line end pass.
    const auto whole = [](const QString& pattern) {
        return QRegularExpression("\\A(?:" + pattern + ")\\z");
    };
    const QString shownOut = QString::fromLocal8Bit(run.Out);
    const QString shownErr = QString::fromLocal8Bit(run.Err);
    QVERIFY2(whole(Filled(out, port)).match(shownOut).hasMatch(), qPrintable(shownOut));
    QVERIFY2(whole(Filled(err, port)).match(shownErr).hasMatch(), qPrintable(shownErr));
    for (QString& line : log)
        line = Filled(line, port);
    if (log.isEmpty())
        QVERIFY(!QFile::exists(cli.Path("LogFile.txt")));
    else
        QCOMPARE(LogMessages(cli.Path("LogFile.txt")), log);
}
