#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "net/LinkMonitor.h"

// The figures of the probes kept: round trips in ms over the answered ones,
// the share of failed ones in per cent.
struct TLinkFigures {
    std::size_t Sent = 0;
    std::size_t Received = 0;
    double LossPercent = 0;
    bool HasRoundTrip = false;
    double CurrentMs = 0; // the last answered probe
    double MinimumMs = 0;
    double AverageMs = 0;
    double MaximumMs = 0;
    double JitterMs = 0; // mean difference between consecutive round trips
    double MdevMs = 0;   // standard deviation, as ping prints it
};

// The figures of every probe so far without keeping the probes: running
// sums by Welford's method, so a command that probes for days holds a few
// numbers, not its history.
class TRunningFigures {
public:
    void Add(const TLinkProbe& probe);
    const TLinkFigures& Figures() const { return m_figures; }

private:
    TLinkFigures m_figures;
    double m_squares = 0; // sum of squared differences from the mean
    double m_steps = 0;   // sum of differences between consecutive round trips
};

// The probes of the last span; a span of 0 keeps every probe.
class TLinkStats {
public:
    explicit TLinkStats(std::int64_t spanUs = 0) : m_spanUs(spanUs) {}

    void Add(const TLinkProbe& probe);
    // Forgets the probes that began before now - span.
    void Prune(std::int64_t nowUs);
    void Clear() { m_probes.clear(); }

    const std::deque<TLinkProbe>& Probes() const { return m_probes; }
    std::int64_t SpanUs() const { return m_spanUs; }
    TLinkFigures Figures() const;

private:
    std::int64_t m_spanUs;
    std::deque<TLinkProbe> m_probes;
};

// A round trip in ms with a point whatever the locale, two decimals by
// default: "0.12".
std::string FormatMs(double ms, int decimals = 2);
