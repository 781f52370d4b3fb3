/*
 * Queues Qt's messages from construction until Done(), which puts the former handler back and
 * replays them. A fatal message ends the process with a short hint if no display is found;
 * otherwise the queue is replayed before it. The handler is a plain function, so its state is
 * file-wide and serves one watcher at a time.
 */
#include "ui/PlatformStart.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QList>
#include <QString>
#include <QtGlobal>

namespace {

struct THeldMessage {
    QtMsgType type;
    // A copy, since the context's pointer need not outlive the handler call.
    QByteArray category;
    QString text;
};

QtMessageHandler PreviousHandler = nullptr;
QList<THeldMessage>* Held = nullptr;

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool NoDisplay() {
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY"))
        return true;
    // With DISPLAY set but its server down, the variables look fine and only an earlier held
    // message tells.
    for (const THeldMessage& message : *Held)
        if (message.text.contains(QLatin1String("could not connect to display")))
            return true;
    return false;
}

void HandOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (PreviousHandler != nullptr)
        PreviousHandler(type, context, text);
}

void HandOnHeld() {
    for (const THeldMessage& message : *Held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        HandOn(message.type, context, message.text);
    }
    Held->clear();
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && NoDisplay()) {
        const QByteArray display = Set("DISPLAY") ? "DISPLAY=" + QByteArray(std::getenv("DISPLAY"))
                                                  : QByteArray("DISPLAY is not set");
        std::fprintf(stderr,
                     "tagmark: needs a desktop session: no display could be opened (%s); "
                     "start it from the desktop, or as xvfb-run -a tagmark\n",
                     display.constData());
        std::fflush(stderr);
        // Qt is half started: nothing of it is unwound.
        _exit(TPlatformStart::NoDisplayStatus);
    }
    if (type == QtFatalMsg) {
        HandOnHeld();
        HandOn(type, context, text);
        return;
    }
    Held->append({type, QByteArray(context.category), text});
}

} // namespace

TPlatformStart::TPlatformStart() {
    // Must exist before the handler is installed: HoldMessage appends to it without a check.
    Held = new QList<THeldMessage>;
    PreviousHandler = qInstallMessageHandler(HoldMessage);
}

TPlatformStart::~TPlatformStart() {
    Done();
}

void TPlatformStart::Done() {
    // The destructor comes here again after an explicit Done(), when the list is already deleted.
    if (!m_watching)
        return;
    m_watching = false;
    qInstallMessageHandler(PreviousHandler);
    HandOnHeld();
    delete Held;
    Held = nullptr;
}
