/*
 * Turns the kept probes into a picture and into a text of figures. A repaint starts from nothing:
 * it reads the probes through a reference to the caller's TLinkStats, takes the monitor's clock as
 * the right edge, fits both axes to the data and maps each probe's start time and round trip to a
 * pixel. The scale helpers keep no state, so they can be used apart from the widget. SetStartUs
 * has to be given a time of that same clock, as the difference between the two is how long the
 * checks have run.
 */
#include "LinkGraph.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace {

QString Ms(double ms) {
    return QString::fromStdString(FormatMs(ms)) + QStringLiteral(" ms");
}

// "-5 min", "-30 s": how far back a place on the time axis is.
QString Ago(std::int64_t us) {
    // Part seconds are dropped, so less than a second reads "now". 150 s is no whole minute but a
    // multiple of 30 past the first, so it reads "-2.5 min"; 75 s fits neither form and reads "-75
    // s".
    const std::int64_t s = us / 1000000;
    if (s == 0)
        return QStringLiteral("now");
    if (s % 60 == 0)
        return QStringLiteral("-%1 min").arg(s / 60);
    if (s > 60 && s % 30 == 0)
        return QStringLiteral("-%1.5 min").arg(s / 60);
    return QStringLiteral("-%1 s").arg(s);
}

QString AxisNumber(double ms) {
    // Below 10 a fraction keeps two significant digits: an axis top of 5 has its middle mark at
    // "2.5", a top of 50 at "25".
    return ms >= 10 || ms == std::floor(ms) ? QString::number(ms, 'f', 0)
                                            : QString::number(ms, 'g', 2);
}

} // namespace

double AxisTopMs(double maximum) {
    // Zero would give a top of 0, which paintEvent divides by, and NaN would keep the loop below
    // from ending; the negated test catches both.
    if (!(maximum > 0))
        return 1;
    // The search starts at the power of ten at or below maximum: 37 starts at 10, passes 10 and 20
    // and returns 50. For 70 even 50 is too low, so the next power gives 100.
    double power = std::pow(10.0, std::floor(std::log10(maximum)));
    for (;;) {
        for (double step : {1.0, 2.0, 5.0}) {
            if (step * power >= maximum)
                return step * power;
        }
        power *= 10;
    }
}

std::int64_t ShownSpanUs(std::int64_t elapsedUs, std::int64_t spanUs) {
    constexpr std::int64_t Step = 10000000;
    constexpr std::int64_t Minute = 60000000;
    const std::int64_t elapsed = std::max<std::int64_t>(elapsedUs, 1);
    const std::int64_t unit = elapsed > Minute ? Minute : Step;
    // Rounded up in whole units: 25 s gives 30 s, 61 s gives 120 s, and zero or less, counted as 1
    // us, gives 10 s.
    const std::int64_t shown = (elapsed + unit - 1) / unit * unit;
    // A span of zero or less sets no limit.
    return spanUs > 0 ? std::min(spanUs, shown) : shown;
}

QString LinkFiguresText(const TLinkFigures& f, const QString& downSince) {
    const QString none = QStringLiteral("-");
    QStringList lines;
    // Being down outranks the last round trip, while the other lines go on showing the figures
    // held. Jitter is a dash until two answers are in.
    lines << QStringLiteral("Current: ") +
                 (!downSince.isEmpty() ? QStringLiteral("down since ") + downSince
                  : f.HasRoundTrip     ? Ms(f.CurrentMs)
                                       : none)
          << QStringLiteral("Minimum: ") + (f.HasRoundTrip ? Ms(f.MinimumMs) : none)
          << QStringLiteral("Average: ") + (f.HasRoundTrip ? Ms(f.AverageMs) : none)
          << QStringLiteral("Maximum: ") + (f.HasRoundTrip ? Ms(f.MaximumMs) : none)
          << QStringLiteral("Jitter: ") + (f.Received > 1 ? Ms(f.JitterMs) : none)
          << QStringLiteral("Failed: %1 % (%2 of %3)")
                 .arg(QString::number(f.LossPercent, 'f', 1))
                 .arg(f.Sent - f.Received)
                 .arg(f.Sent);
    return lines.join(QLatin1Char('\n'));
}

TLinkGraph::TLinkGraph(QWidget* parent, const TLinkStats& stats) : QWidget(parent), m_stats(stats) {
    setObjectName(QStringLiteral("grfRoundTrip"));
    // Qt no longer clears the widget before a paint, so paintEvent has to fill all of it first,
    // even when it then returns early.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TLinkGraph::sizeHint() const {
    return QSize(300, 160);
}

void TLinkGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics = fontMetrics();
    const TLinkFigures figures = m_stats.Figures();
    const double top = AxisTopMs(figures.MaximumMs);

    // Room for the widest axis number; the bitmap face's average width is
    // not to be trusted, a digit's is.
    const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
    int left = 0;
    for (double value : {0.0, top / 2, top})
        left = std::max(left, metrics.horizontalAdvance(AxisNumber(value)));
    left += digit / 2;
    // The unit stands above the axis numbers, the top one half a line down.
    const int above = metrics.height() + metrics.height() / 2 + 2;
    const QRect plot(left + 4, above, width() - left - 4 - digit,
                     height() - above - metrics.height() - 4);
    if (plot.width() < 10 || plot.height() < 10)
        return;

    painter.setPen(palette().text().color());
    // The milliseconds axis: its unit on top, 0, half and the top marked.
    painter.drawText(QRect(0, 0, left + 4, metrics.height()), Qt::AlignLeft, QStringLiteral("ms"));
    for (double value : {0.0, top / 2, top}) {
        const int y = plot.bottom() - static_cast<int>(std::lround(value / top * plot.height()));
        painter.drawText(QRect(0, y - metrics.height() / 2, left, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, AxisNumber(value));
        painter.setPen(QPen(palette().mid().color(), 0, Qt::DotLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        // drawText uses the current pen, so the text colour is put back for the next number and
        // the time labels.
        painter.setPen(palette().text().color());
    }
    // The time axis: the span's start, its middle and now; while Keep
    // Checking has run for less than the span, the time it has run.
    const std::int64_t now = TLinkMonitor::NowUs();
    const std::int64_t span =
        std::max<std::int64_t>(ShownSpanUs(now - m_startUs, m_stats.SpanUs()), 1);
    const int textTop = plot.bottom() + 3;
    painter.drawText(QRect(plot.left(), textTop, plot.width(), metrics.height()), Qt::AlignLeft,
                     Ago(span));
    painter.drawText(QRect(plot.left(), textTop, plot.width(), metrics.height()), Qt::AlignHCenter,
                     Ago(span / 2));
    painter.drawText(QRect(plot.left(), textTop, plot.width(), metrics.height()), Qt::AlignRight,
                     Ago(0));
    // A pen draws the frame one pixel past the rectangle's width and height; shrinking it keeps
    // the frame inside the plot.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // With a span of 60 s, a probe from 15 s ago has a share of 0.75. One older than the span gets
    // a negative share and falls outside the clip set below.
    auto x = [&](std::int64_t at) {
        const double share = 1.0 - static_cast<double>(now - at) / static_cast<double>(span);
        return plot.left() + share * (plot.width() - 1);
    };
    auto y = [&](double ms) { return plot.bottom() - std::min(ms, top) / top * (plot.height() - 1); };

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(plot);
    const QColor failed(200, 0, 0);
    QPainterPath line;
    bool open = false;
    for (const TLinkProbe& probe : m_stats.Probes()) {
        const double px = x(probe.StartUs);
        if (!probe.Answered) {
            painter.fillRect(QRectF(px - 1, plot.top(), 3, plot.height()), failed);
            // The next answer then moves the path instead of drawing a line across the failure.
            open = false;
            continue;
        }
        const QPointF point(px, y(probe.RoundTripMs));
        if (open)
            line.lineTo(point);
        else
            line.moveTo(point);
        open = true;
    }
    painter.setPen(QPen(palette().highlight().color(), 1.5));
    painter.drawPath(line);
    // A lone answer between failures still shows as a dot; the others are
    // on the line already.
    const auto& probes = m_stats.Probes();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const bool before = i > 0 && probes[i - 1].Answered;
        const bool after = i + 1 < probes.size() && probes[i + 1].Answered;
        if (probes[i].Answered && !before && !after)
            painter.drawPoint(QPointF(x(probes[i].StartUs), y(probes[i].RoundTripMs)));
    }
}
