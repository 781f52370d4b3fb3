// tagmark-cli on a machine whose files are not this one's: Debian's stock
// hosts file (::1 localhost first in getaddrinfo's order) and a name server
// that never answers, each bind-mounted in a private mount namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "ProcessRun.h"
#include "SpawnedServer.h"

namespace {

// /etc/hosts as Debian 12 ships it.
const char* const DebianHosts = "127.0.0.1\tlocalhost\n"
                                "127.0.1.1\tdebian\n"
                                "\n"
                                "# The following lines are desirable for IPv6 capable hosts\n"
                                "::1     localhost ip6-localhost ip6-loopback\n"
                                "ff02::1 ip6-allnodes\n"
                                "ff02::2 ip6-allrouters\n";

// A loopback address of its own for the silent name server, so it takes
// port 53 from no one.
const char* const SilentNameServer = "127.0.0.77";

} // namespace

class TestCliLocalhost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        if (::geteuid() != 0)
            QSKIP("needs root for a private mount namespace (unshare -m); run as root, as CI does");
        const TProcessRun probe = Run("unshare", {"-m", "true"});
        if (probe.Status != 0)
            QSKIP(qPrintable("private mount namespaces are not allowed here (unshare -m: " +
                             probe.ErrText().trimmed() + ")"));
        QVERIFY(Write("hosts", DebianHosts));
        QVERIFY(Write("resolv.conf", QStringLiteral("nameserver %1\noptions timeout:30 attempts:5\n")
                                         .arg(SilentNameServer)
                                         .toUtf8()));
    }

    // The reference server with its defaults, reached by the name
    // localhost as a new user's settings give it.
    void everyCommandReachesTheServerByLocalhost_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        QTest::newRow("ping") << QStringList{"ping", "--count", "3", "--interval", "0.2"}
                              << "3 probes sent, 3 received, 0% loss";
        QTest::newRow("diag") << QStringList{"diag"} << "Server Version: ";
        QTest::newRow("metrics") << QStringList{"metrics"} << "tagmark_server_up 1\n";
    }
    void everyCommandReachesTheServerByLocalhost() {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        TSpawnedServer server({});
        QVERIFY(server.Port() > 0);
        const TProcessRun run =
            RunWithFiles({"hosts"}, args + QStringList{"--no-log", "--server",
                                                        QStringLiteral("localhost:%1").arg(server.Port())});
        QVERIFY2(run.Status == 0, qPrintable(run.OutText() + run.ErrText()));
        QVERIFY2(run.OutText().contains(output), qPrintable(run.OutText()));
    }

    // A name the hosts file does not know goes to a name server that never
    // answers: each command ends within about its connect time-out, saying
    // the name could not be looked up.
    void aSilentNameServerHoldsNoCommandPastTheTimeOut_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("ping") << QStringList{"ping", "--count", "1"} << 4
                              << "cannot resolve silent.tagmark.test: no answer within 500 ms";
        QTest::newRow("diag") << QStringList{"diag"} << 4
                              << "Server not responding - check you have connection to internet";
        QTest::newRow("metrics") << QStringList{"metrics"} << 0 << "tagmark_server_up 0\n";
    }
    void aSilentNameServerHoldsNoCommandPastTheTimeOut() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, SilentNameServer, &address.sin_addr);
        QVERIFY2(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                 std::strerror(errno));
        QElapsedTimer clock;
        clock.start();
        const TProcessRun run = RunWithFiles(
            {"hosts", "resolv.conf"},
            args + QStringList{"--no-log", "--connect-timeout", "500", "--server",
                               "silent.tagmark.test:4000"});
        const qint64 ms = clock.elapsed();
        ::close(silent);
        // Generous: the name server's own wait would be minutes.
        QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
        QVERIFY2(run.Status == status, qPrintable(QString::number(run.Status) + run.ErrText()));
        QVERIFY2((run.OutText() + run.ErrText()).contains(says),
                 qPrintable(run.OutText() + run.ErrText()));
    }

private:
    bool Write(const QString& name, const QByteArray& content) {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // tagmark-cli in a private mount namespace with the named files of the
    // temporary folder bind-mounted over their /etc namesakes.
    TProcessRun RunWithFiles(const QStringList& files, const QStringList& args) const {
        QString script;
        for (const QString& file : files)
            script += QStringLiteral("mount --bind '%1' /etc/%2 && ").arg(m_dir.filePath(file), file);
        script += QStringLiteral("exec \"$@\"");
        return Run("unshare", QStringList{"-m", "sh", "-c", script, "sh",
                                          QStringLiteral(TAGMARK_BIN_DIR "/tagmark-cli")} +
                                  args);
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestCliLocalhost)
#include "tst_cli_localhost.moc"
