/*
 * Reduces probes to loss, round-trip and spread figures. TLinkStats replays its deque through a
 * fresh TRunningFigures on each Figures call. Pruned probes therefore leave no trace in the
 * result.
 */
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
    // Stopping at the first recent probe relies on Add receiving them in StartUs order.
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
            // CurrentMs still holds the previous answer here; failed probes in between are
            // skipped.
            m_steps += std::fabs(ms - f.CurrentMs);
        }
        const auto n = static_cast<double>(f.Received);
        const double delta = ms - f.AverageMs;
        f.AverageMs += delta / n;
        // Old-mean difference times new-mean difference: 10 then 20 adds 10 * 5 = 50, so MdevMs is
        // sqrt(50 / 2) = 5.
        m_squares += delta * (ms - f.AverageMs);
        f.CurrentMs = ms;
        f.HasRoundTrip = true;
        f.MdevMs = std::sqrt(std::max(0.0, m_squares / n));
        f.JitterMs = f.Received > 1 ? m_steps / (n - 1) : 0;
    }
    // Sent was just raised, so the divisor is at least 1.
    f.LossPercent = 100.0 * static_cast<double>(f.Sent - f.Received) / static_cast<double>(f.Sent);
}

TLinkFigures TLinkStats::Figures() const {
    TRunningFigures figures;
    for (const TLinkProbe& probe : m_probes)
        figures.Add(probe);
    return figures.Figures();
}

// Whatever the locale, the point is a point: scripts read these.
std::string FormatMs(double ms, int decimals) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}
