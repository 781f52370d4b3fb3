#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "serial/SerialSettings.h"

class QLineEdit;

// What a key sends in "Send Keys as Typed" mode, as a terminal on Linux
// sends it: text as UTF-8, Ctrl with a letter or one of @[\]^_ as its
// control character, Backspace as DEL, Enter as the chosen line end (CR
// when none is chosen), Esc, Tab, the arrows and the editing keys as their
// escape sequences. Nothing for a key the window keeps: Alt and Meta
// combinations (the window's own access keys) and Ctrl+Tab, which moves on
// to the next control.
std::optional<std::string> KeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                     TLineEnd lineEnd);

// The lines sent, for Up and Down in the input line: the latest last, no
// line twice in a row, at most Limit kept.
class TInputHistory {
public:
    static constexpr std::size_t Limit = 500;
    void Add(const std::string& line);
    // The line before (Up) or after (Down) the one shown; typing keeps what
    // was there when the walk began, for Down to return to.
    std::optional<std::string> Previous(const std::string& shown);
    std::optional<std::string> Next();
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
    std::size_t m_at = 0; // == size(): not walking
    std::string m_draft;
};

// The input line's keys: Up and Down walk the history; in keys-as-typed
// mode every key goes to sendKeys and the line stays empty.
class TTermInput : public QObject {
public:
    TTermInput(QLineEdit* line, std::function<void(const std::string&)> sendKeys);
    void SetKeysAsTyped(bool on) { m_keys = on; }
    bool KeysAsTyped() const { return m_keys; }
    void SetLineEnd(TLineEnd end) { m_lineEnd = end; }
    TInputHistory& History() { return m_history; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_line;
    std::function<void(const std::string&)> m_sendKeys;
    TInputHistory m_history;
    bool m_keys = false;
    TLineEnd m_lineEnd = TLineEnd::Cr;
};
