#include "net/LinkStats.h"

#include <algorithm>
#include <cmath>
#include <charconv>

void TLinkStats::Add(const TLinkProbe& probe) {
    m_probes.push_back(probe);
}

void TLinkStats::Prune(std::int64_t nowUs) {
    if (m_spanUs <= 0)
        return;
    while (!m_probes.empty() && m_probes.front().StartUs < nowUs - m_spanUs)
        m_probes.pop_front();
}

void TRunningFigures::Add(const TLinkProbe& probe) {
    TLinkFigures& f = m_figures;
    ++f.Sent;
    if (probe.Answered) {
        const double ms = probe.RoundTripMs;
        ++f.Received;
        if (f.Received == 1) {
            f.MinimumMs = f.MaximumMs = ms;
        } else {
            f.MinimumMs = std::min(f.MinimumMs, ms);
            f.MaximumMs = std::max(f.MaximumMs, ms);
            m_steps += std::fabs(ms - f.CurrentMs);
        }
        const auto n = static_cast<double>(f.Received);
        const double delta = ms - f.AverageMs;
        f.AverageMs += delta / n;
        m_squares += delta * (ms - f.AverageMs);
        f.CurrentMs = ms;
        f.HasRoundTrip = true;
        f.MdevMs = std::sqrt(std::max(0.0, m_squares / n));
        f.JitterMs = f.Received > 1 ? m_steps / (n - 1) : 0;
    }
    f.LossPercent = 100.0 * static_cast<double>(f.Sent - f.Received) / static_cast<double>(f.Sent);
}

TLinkFigures TLinkStats::Figures() const {
    TLinkFigures figures;
    figures.Sent = m_probes.size();
    double sum = 0;
    double squares = 0;
    double steps = 0;
    bool first = true;
    double previous = 0;
    for (const TLinkProbe& probe : m_probes) {
        if (!probe.Answered)
            continue;
        const double ms = probe.RoundTripMs;
        ++figures.Received;
        sum += ms;
        squares += ms * ms;
        if (first) {
            figures.MinimumMs = ms;
            figures.MaximumMs = ms;
        } else {
            figures.MinimumMs = std::min(figures.MinimumMs, ms);
            figures.MaximumMs = std::max(figures.MaximumMs, ms);
            steps += std::fabs(ms - previous);
        }
        first = false;
        previous = ms;
    }
    if (figures.Sent > 0)
        figures.LossPercent = 100.0 * static_cast<double>(figures.Sent - figures.Received) /
                              static_cast<double>(figures.Sent);
    if (figures.Received == 0)
        return figures;
    const auto n = static_cast<double>(figures.Received);
    figures.HasRoundTrip = true;
    figures.CurrentMs = previous;
    figures.AverageMs = sum / n;
    figures.MdevMs = std::sqrt(std::max(0.0, squares / n - figures.AverageMs * figures.AverageMs));
    if (figures.Received > 1)
        figures.JitterMs = steps / (n - 1);
    return figures;
}

// Whatever the locale, the point is a point: scripts read these.
std::string FormatMs(double ms, int decimals) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}
