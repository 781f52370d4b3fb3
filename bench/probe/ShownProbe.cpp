// Preloaded into a Qt program under measurement: once its first top-level
// window has been exposed and painted, writes one byte to the descriptor
// named by TAGMARK_BENCH_SHOWN_FD. Both the program and its floor carry it,
// so what it costs falls on both alike.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace {

class TShownProbe : public QObject {
public:
    explicit TShownProbe(int fd, QObject* parent) : QObject(parent), m_fd(fd) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_reported || event->type() != QEvent::Expose)
            return false;
        const auto* window = qobject_cast<QWindow*>(watched);
        if (window == nullptr || !window->isTopLevel())
            return false;
        m_reported = true;
        // The expose is painted while it is handled; a zero timer fires once
        // the event loop has finished with it.
        QTimer::singleShot(0, this, [this] {
            const char shown = 'S';
            if (::write(m_fd, &shown, 1) != 1)
                ::_exit(3);
        });
        return false;
    }

private:
    int m_fd;
    bool m_reported = false;
};

void InstallShownProbe() {
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("TAGMARK_BENCH_SHOWN_FD", &ok);
    if (!ok)
        return;
    QCoreApplication::instance()->installEventFilter(
        new TShownProbe(fd, QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShownProbe)
