#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "device/ZXK9RChip.h"

class IIdentity;
class IProcessTable;

namespace Ui {
class TCheckPortForm;
}

// "Check Port...": one chip's ports with their stable names, what stands
// in the way of each and its fix, as selectable plain text; "Copy udev
// Rule" puts the rule that fixes access, names and ModemManager on the
// clipboard; "Refresh" checks again. Nothing is opened to find out. The
// chip's ports are asked of the library here; the scan of the processes
// and the rules files runs on a thread of its own, the window saying
// "Checking..." meanwhile.
class TCheckPortForm : public QDialog {
    Q_OBJECT
public:
    // The seams default to this process's user and /proc.
    TCheckPortForm(const DeviceInfoNode& chip, QWidget* parent = nullptr,
                   std::shared_ptr<const IIdentity> identity = nullptr,
                   std::shared_ptr<const IProcessTable> processes = nullptr,
                   std::vector<std::string> rulesFolders = {});
    ~TCheckPortForm() override;

    void btnRefreshClick();
    void btnCopyRuleClick();

    // Whether a check is under way (its result not shown yet).
    bool IsChecking() const { return m_shownGeneration != m_generation; }
    // Checks of every window whose thread has not ended yet, the windows
    // closed meanwhile included.
    static int ChecksRunning();
    // The report as the check made it, before it was wrapped for the box.
    const std::string& ReportText() const { return m_report; }

signals:
    // A check's result is in the window.
    void CheckShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TResult;
    void ShowResult(std::uint64_t generation, const TResult& result);
    void ShowReport();

    std::unique_ptr<Ui::TCheckPortForm> ui;
    DeviceInfoNode m_chip;
    std::shared_ptr<const IIdentity> m_identity;
    std::shared_ptr<const IProcessTable> m_processes;
    std::vector<std::string> m_rulesFolders;
    std::uint64_t m_generation = 0;
    std::uint64_t m_shownGeneration = 0;
    std::string m_report;
    std::string m_ruleText;
    std::string m_ruleRefusal;
    QTimer m_copiedShown;
};

// Opens the window for the chip over the parent; it goes when closed.
TCheckPortForm* OpenCheckPort(const DeviceInfoNode& chip, QWidget* parent);
