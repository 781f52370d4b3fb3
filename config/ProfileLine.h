#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Compares a name streaming past with the wanted one, ignoring letter case
// and the blanks and tabs around it. Only as much of the name is kept as
// could still match, so an endless line costs no memory.
class TNameMatcher {
public:
    explicit TNameMatcher(std::string_view wanted) : m_wanted(wanted) {}
    void Reset();
    void Push(char c);
    bool Matches() const;

private:
    std::string_view m_wanted;
    std::string m_kept;
    std::size_t m_length = 0;
    std::size_t m_trimmedLength = 0;
};

// Collects a value after its "=": leading blanks skipped, trailing blanks
// dropped, one pair of enclosing quotes removed, at most MaxValueLength
// characters returned. Only the head of the value is kept.
class TValueCollector {
public:
    static constexpr std::size_t MaxValueLength = 2047;

    void Reset();
    void Push(char c);
    std::string Value() const;

private:
    std::string m_head;
    std::size_t m_length = 0;
    std::size_t m_trimmedLength = 0;
    char m_last = 0;
    bool m_ended = false;
};

enum class TLineKind { Nothing, Section, Key };

// One line of an initialisation file, fed a character at a time (without its
// line end), telling what the line defines and whether it names the wanted
// section or key.
class TProfileLine {
public:
    TProfileLine(std::string_view section, std::string_view key) : m_section(section), m_key(key) {}
    void Reset();
    void Push(char c);

    TLineKind Kind() const;
    bool NamesWantedSection() const { return m_sectionMatches; }
    bool NamesWantedKey() const { return m_keyMatches; }
    std::string Value() const { return m_value.Value(); }

private:
    enum class TState { Start, Comment, Body };

    TNameMatcher m_section;
    TNameMatcher m_key;
    TValueCollector m_value;
    TState m_state = TState::Start;
    bool m_header = false;
    bool m_closed = false;
    bool m_sectionMatches = false;
    bool m_equals = false;
    bool m_keyMatches = false;
};

// Blanks and tabs are trimmed around names and values, and so is the DOS
// end-of-file byte that old editors append.
inline constexpr std::string_view ProfileBlanks = " \t\x1a";

inline bool IsProfileBlank(char c) {
    return ProfileBlanks.find(c) != std::string_view::npos;
}
