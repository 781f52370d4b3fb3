#pragma once

#include <algorithm>
#include <chrono>

// The end of one wait, fixed when the wait starts, so that a signal that
// interrupts it, or a second step of the same wait, does not get the whole
// length again.
class TDeadline {
    using TClock = std::chrono::steady_clock;

public:
    // 0 or less: no limit.
    explicit TDeadline(int ms)
        : m_limited(ms > 0), m_end(TClock::now() + std::chrono::milliseconds(ms)) {}

    bool Limited() const { return m_limited; }

    // What is left for poll: -1 without a limit, 0 once the limit passed.
    int Remaining() const {
        if (!m_limited)
            return -1;
        const auto left = m_end - TClock::now();
        if (left <= TClock::duration::zero())
            return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    // What is left, to the microsecond, for a socket's own time-out; zero
    // once the limit passed (and without a limit).
    std::chrono::microseconds RemainingUs() const {
        if (!m_limited)
            return std::chrono::microseconds::zero();
        const auto left = std::chrono::ceil<std::chrono::microseconds>(m_end - TClock::now());
        return std::max(left, std::chrono::microseconds::zero());
    }

private:
    bool m_limited;
    TClock::time_point m_end;
};
