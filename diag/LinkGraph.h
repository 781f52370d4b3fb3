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

    // When Keep Checking began: until the span has passed since, the time
    // axis covers only the time since then.
    void SetStartUs(std::int64_t startUs) { m_startUs = startUs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TLinkStats& m_stats;
    std::int64_t m_startUs = 0;
};

// How far back the time axis reaches, elapsed since Keep Checking began:
// the time so far, rounded up to 10 s (to whole minutes past one), until it
// reaches the span.
std::int64_t ShownSpanUs(std::int64_t elapsedUs, std::int64_t spanUs);

// The figures beside the graph, one a line, as the window and a screen
// reader show them. downSince, when not empty, is the time of day the probes
// began to fail: "Current:" says the link is down since then.
QString LinkFiguresText(const TLinkFigures& figures, const QString& downSince = QString());

// The top of the milliseconds axis: 1, 2 or 5 times a power of ten, at
// least maximum.
double AxisTopMs(double maximum);
