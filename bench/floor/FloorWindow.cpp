// The floor of the start-up: the least a Qt Widgets program does to show the
// same window (same size, font and six controls with their texts, the
// message box with both scroll bars) and to
// append the banner and version lines, each with its time stamp, to
// LogFile.txt beside itself with a plain open, write and close.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

namespace {

std::string OwnFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

void AppendLine(const std::string& file, const char* message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%x %X", &local);
    const std::string line = std::string(stamp, n) + " " + message + "\r\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ::_exit(4);
    ::close(fd);
}

constexpr const char* DesignFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QFile::exists(QString::fromLatin1(DesignFontFile)))
        QFontDatabase::addApplicationFont(QString::fromLatin1(DesignFontFile));

    QWidget window;
    window.setGeometry(282, 111, 664, 481);
    window.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    window.setWindowTitle(QStringLiteral("Zarnex Tagmark example"));

    auto* label = new QLabel(QStringLiteral("Progress:"), &window);
    label->setGeometry(328, 344, 44, 13);
    auto* find = new QPushButton(QStringLiteral("Find Devices"), &window);
    find->setGeometry(120, 384, 97, 25);
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    close->setGeometry(432, 384, 75, 25);
    auto* progress = new QProgressBar(&window);
    progress->setGeometry(376, 344, 249, 16);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    auto* list = new QTreeWidget(&window);
    list->setGeometry(8, 8, 313, 329);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Serial Number"), QStringLiteral("Description"),
                           QStringLiteral("Location")});
    list->setColumnHidden(2, true);
    auto* text = new QPlainTextEdit(&window);
    text->setGeometry(328, 8, 297, 329);
    // The message box shows both scroll bars at all times, as ours does.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->appendPlainText(QStringLiteral("Press Find devices to locate and K9R chips"));

    const std::string log = OwnFolder() + "/LogFile.txt";
    AppendLine(log, "+++++++++++++++++++New Session++++++++++++++");
    AppendLine(log, "Zarnex Tagmark example version 0.24");

    find->setFocus();
    window.show();
    return app.exec();
}
