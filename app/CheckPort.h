#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "device/ZXK9RChip.h"

class IIdentity;
class IProcessTable;

namespace Ui {
class TCheckPortForm;
}

// "Check Port...": one chip's ports with their stable names, what stands
// in the way of each and its fix, as selectable plain text; "Copy udev
// Rule" puts the rule that fixes access, names and ModemManager on the
// clipboard; "Refresh" checks again. Nothing is opened to find out.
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

private:
    std::unique_ptr<Ui::TCheckPortForm> ui;
    DeviceInfoNode m_chip;
    std::shared_ptr<const IIdentity> m_identity;
    std::shared_ptr<const IProcessTable> m_processes;
    std::vector<std::string> m_rulesFolders;
    std::string m_ruleText;
    std::string m_ruleRefusal;
};

// Opens the window for the chip over the parent; it goes when closed.
TCheckPortForm* OpenCheckPort(const DeviceInfoNode& chip, QWidget* parent);
