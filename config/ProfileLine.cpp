#include "ProfileLine.h"

#include <algorithm>

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void TNameMatcher::Reset() {
    m_kept.clear();
    m_length = 0;
    m_trimmedLength = 0;
}

void TNameMatcher::Push(char c) {
    const bool blank = IsProfileBlank(c);
    if (blank && m_length == 0)
        return;
    if (m_length < m_wanted.size())
        m_kept.push_back(c);
    ++m_length;
    if (!blank)
        m_trimmedLength = m_length;
}

bool TNameMatcher::Matches() const {
    if (m_trimmedLength != m_wanted.size())
        return false;
    return std::equal(m_wanted.begin(), m_wanted.end(), m_kept.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

namespace {

// Room for the longest value plus the pair of quotes around it.
constexpr std::size_t HeadLength = TValueCollector::MaxValueLength + 2;

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

} // namespace

void TValueCollector::Reset() {
    m_head.clear();
    m_length = 0;
    m_trimmedLength = 0;
    m_last = 0;
    m_ended = false;
}

void TValueCollector::Push(char c) {
    if (m_ended)
        return;
    // The caller receives the value as a NUL-terminated string, so a NUL byte
    // ends it there, together with any blanks before it.
    if (c == '\0') {
        if (m_length > m_trimmedLength)
            m_last = ' ';
        m_trimmedLength = m_length;
        m_ended = true;
        return;
    }
    const bool blank = IsProfileBlank(c);
    if (blank && m_length == 0)
        return;
    if (m_length < HeadLength)
        m_head.push_back(c);
    ++m_length;
    if (!blank) {
        m_trimmedLength = m_length;
        m_last = c;
    }
}

std::string TValueCollector::Value() const {
    const std::size_t length = m_trimmedLength;
    if (length >= 2 && IsQuote(m_head[0]) && m_last == m_head[0])
        return m_head.substr(1, std::min(length - 2, MaxValueLength));
    return m_head.substr(0, std::min(length, MaxValueLength));
}

void TProfileLine::Reset() {
    m_section.Reset();
    m_key.Reset();
    m_value.Reset();
    m_state = TState::Start;
    m_header = false;
    m_closed = false;
    m_sectionMatches = false;
    m_equals = false;
    m_keyMatches = false;
}

void TProfileLine::Push(char c) {
    if (m_state == TState::Comment)
        return;
    if (m_state == TState::Start) {
        if (IsProfileBlank(c))
            return;
        if (c == ';') {
            m_state = TState::Comment;
            return;
        }
        m_state = TState::Body;
        if (c == '[') {
            m_header = true;
            m_key.Push(c);
            return;
        }
    }

    // The name of a section runs to the last "]" of its line. A line that
    // opens a bracket but never closes it is read as an ordinary key line.
    if (m_header) {
        if (c == ']') {
            m_closed = true;
            m_sectionMatches = m_section.Matches();
        }
        m_section.Push(c);
    }

    if (!m_equals) {
        if (c == '=') {
            m_equals = true;
            m_keyMatches = m_key.Matches();
        } else {
            m_key.Push(c);
        }
    } else if (m_keyMatches) {
        m_value.Push(c);
    }
}

TLineKind TProfileLine::Kind() const {
    if (m_header && m_closed)
        return TLineKind::Section;
    if (m_equals)
        return TLineKind::Key;
    return TLineKind::Nothing;
}
