/*
 * Turns milliseconds into text exactly, leaning on FormatMs for a locale-free point.
 */
#include "net/Duration.h"

#include "net/LinkStats.h"

std::string DurationWithUnit(int ms) {
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string SecondsNumber(int ms) {
    std::string text = FormatMs(ms / 1000.0, 3);
    // 10000 gives "10.000"; the point shields the zero of 10.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}
