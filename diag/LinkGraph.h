#pragma once

#include <QWidget>

#include "net/LinkStats.h"

// The round trips of the probes kept, time running left to right over the
// span, milliseconds on a labelled axis; a failed probe is a red bar across
// the whole height. Drawn in the window's font, so it scales with it.
class TLinkGraph : public QWidget {
    Q_OBJECT
public:
    TLinkGraph(QWidget* parent, const TLinkStats& stats);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TLinkStats& m_stats;
};

// The figures beside the graph, one a line, as the window and a screen
// reader show them.
QString LinkFiguresText(const TLinkFigures& figures);

// The top of the milliseconds axis: 1, 2 or 5 times a power of ten, at
// least maximum.
double AxisTopMs(double maximum);
