#include "ui/DesignSize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class TOuterSizeKeeper : public QObject {
public:
    explicit TOuterSizeKeeper(QWidget* window)
        : QObject(window), m_window(window), m_design(window->size()), m_place(window->pos()),
          // The offscreen platform reports a frame that nothing draws.
          m_done(QGuiApplication::platformName() == QLatin1String("offscreen")) {
        m_window->setMinimumSize(m_design);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || m_done)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // The frame is added after the window is mapped.
            QTimer::singleShot(0, this, [this] { Fit(); });
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::Paint:
            Fit();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Fit() {
        const QWindow* handle = m_window->windowHandle();
        if (m_done || handle == nullptr || !m_window->isVisible())
            return;
        const QMargins frame = handle->frameMargins();
        if (frame.isNull())
            return;
        m_done = true;
        const QSize client = m_design.shrunkBy(frame);
        m_window->setMinimumSize(client);
        m_window->resize(client);
        // A window manager that kept the larger first frame on the screen
        // moved it; at its outer size it fits where it was placed.
        if (m_window->pos() != m_place)
            m_window->move(m_place);
    }

    QWidget* m_window;
    QSize m_design;
    QPoint m_place;
    bool m_done;
};

} // namespace

void UseOuterDesignSize(QWidget* window) {
    window->installEventFilter(new TOuterSizeKeeper(window));
}
