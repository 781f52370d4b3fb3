#pragma once

#include <QString>

// A modal error box with a single OK button; returns when the user closes
// it. The text is shown as plain text: it may come from outside.
void ShowErrorBox(const QString& text);
