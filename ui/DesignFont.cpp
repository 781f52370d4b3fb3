#include "ui/DesignFont.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

namespace {

// Wine's free renditions: "MS Sans Serif" is the bitmap face the windows are
// laid out for (13, 16 and 20 pixels), Tahoma its scalable sibling with
// nearly the same widths.
constexpr const char* FontFolder = "/usr/share/wine/fonts/";
constexpr const char* BitmapFamily = "MS Sans Serif";
constexpr const char* ScalableFamily = "Tahoma";

// The least room between a caption's text and the control it names: the
// narrowest pair of the design ("Encryption Version:" and its value) has 5.
constexpr int CaptionGap = 4;

// Qt draws a bitmap face at its own pixel size and scales only the glyphs'
// positions, so on a scaled screen the letters come out small and apart:
// the face is sharp and whole only where one logical pixel is one device
// pixel.
bool BitmapFits(double devicePixelRatio) {
    return devicePixelRatio == 1.0;
}

void AddFont(const char* file) {
    const QString path = QString::fromLatin1(FontFolder) + QString::fromLatin1(file);
    if (QFile::exists(path))
        QFontDatabase::addApplicationFont(path);
}

// Read only when a window first needs it, so an unscaled start pays nothing.
void RegisterScalableFont() {
    static bool registered = false;
    if (!registered)
        AddFont("tahoma.ttf");
    registered = true;
}

class TDesignFontKeeper : public QObject {
public:
    explicit TDesignFontKeeper(QWidget* window) : QObject(window), m_window(window) { Apply(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window &&
            (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show))
            Apply();
        return false;
    }

private:
    void Apply() {
        const QString family = QString::fromLatin1(DesignFontFamily(m_window->devicePixelRatioF()));
        QFont font = m_window->font();
        if (font.family() == family)
            return;
        if (family == QLatin1String(ScalableFamily))
            RegisterScalableFont();
        font.setFamily(family);
        m_window->setFont(font);
        // Static text sizes itself to its caption on the platform the
        // windows were drawn for; the scalable face runs a pixel or two
        // wider than the bitmap one, so a label grows rather than cut.
        for (QLabel* label : m_window->findChildren<QLabel*>()) {
            const int needed = label->sizeHint().width();
            if (needed > label->width())
                label->resize(needed, label->height());
        }
        for (QLabel* caption : m_window->findChildren<QLabel*>())
            KeepGapAfter(caption);
    }

    // A caption that grew must not run into the control it names on its
    // row ("Encryption Version:none 1.0"): that control moves right, a value
    // label keeping its width, any other control its right edge.
    static void KeepGapAfter(QLabel* caption) {
        QWidget* named = caption->buddy();
        if (named == nullptr || named->parentWidget() != caption->parentWidget() ||
            named->x() <= caption->x())
            return;
        const int textEnd = caption->x() + caption->sizeHint().width();
        const int shortBy = textEnd + CaptionGap - named->x();
        if (shortBy <= 0)
            return;
        if (qobject_cast<QLabel*>(named) != nullptr)
            named->move(named->x() + shortBy, named->y());
        else
            named->setGeometry(named->x() + shortBy, named->y(),
                               std::max(1, named->width() - shortBy), named->height());
    }

    QWidget* m_window;
};

} // namespace

void RegisterDesignFonts() {
    AddFont("ms_sans_serif.ttf");
}

const char* DesignFontFamily(double devicePixelRatio) {
    return BitmapFits(devicePixelRatio) ? BitmapFamily : ScalableFamily;
}

void UseDesignFontForPopups() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const char* family = DesignFontFamily(screen != nullptr ? screen->devicePixelRatio() : 1.0);
    if (std::strcmp(family, ScalableFamily) == 0)
        RegisterScalableFont();
    const QFont font(QString::fromLatin1(family), 8);
    // A desktop theme may give these classes faces of their own; the
    // message box's labels and buttons take the box's.
    for (const char* popup : {"QMenu", "QMenuBar", "QMessageBox"})
        QApplication::setFont(font, popup);
    QToolTip::setFont(font);
}

void UseDesignFont(QWidget* window) {
    auto* keeper = new TDesignFontKeeper(window);
    window->installEventFilter(keeper);
}
