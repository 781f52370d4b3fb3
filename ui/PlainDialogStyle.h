#pragma once

#include <QProxyStyle>

// The platform style with dialog buttons as the windows' own platform draws
// them: text only, without the desktop theme's icons (a green tick on OK).
class TPlainDialogStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
