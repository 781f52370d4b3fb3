#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QStringList>
#include <QWidget>

class QAction;
class TForm1;
class TPlugWatch;
struct TChipChanges;

namespace Ui {
class TMainForm;
}

// The main window: lists the attached K9R chips and keeps a running account
// of the work in its text box.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Appends the message to the text box and/or writes it to the log.
    void DebugOutput(const std::string& message, bool toTextBox, bool toLog);

    void btnFindDevicesClick();
    void btnCloseClick();

    // The diagnostics window that Ctrl+D and "Diagnostics..." open; the
    // entry is greyed out until one is given. The caller keeps it alive.
    void SetDiagnostics(TForm1& diagnostics);

    // Refreshes the list by itself whenever a K9R chip is plugged in or
    // out ("Follow Plugging" in the context menu; off unless switched on).
    void SetFollowPlugging(bool on);

private:
    void FormCreate();
    void InitialiseControls();
    void InitDeviceListBox();
    void ListAttachedDevices();
    // The text box cleared and the list made again, its first line the cause.
    void RefreshDeviceList(const std::string& cause);
    void PluggingChanged(const TChipChanges& changes);

    class TTextBoxBatch;

    std::unique_ptr<Ui::TMainForm> ui;
    QAction* m_diagnostics = nullptr;
    TForm1* m_diagnosticsForm = nullptr;
    QAction* m_followPlugging = nullptr;
    TPlugWatch* m_plugWatch = nullptr;
    // The text box's lines of the refresh under way, added when it ends.
    std::optional<QStringList> m_batchedLines;
};
