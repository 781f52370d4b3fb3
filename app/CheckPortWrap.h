#pragma once

#include <QFontMetrics>
#include <QString>

// The check's report wrapped at blanks, and only there, to the width (in
// pixels of the font), so that no path or name is broken inside itself. A
// line that goes on is indented under its own text: a finding's two
// further in than its code, a fix's under the text after "Fix: ". A word
// wider than the room keeps a line of its own (the box scrolls sideways).
QString WrapAtBlanks(const QString& text, const QFontMetrics& metrics, int width);
