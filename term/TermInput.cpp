/*
 * Turns key events on the input field into bytes for the device or into steps through the history
 * of sent lines. The event filter sees a key before the field does: in keys-as-typed mode
 * KeyBytes() translates it and the result goes to m_sendKeys, while in line mode plain Up and Down
 * put older or newer lines into the field. Keys that neither mode claims pass on to the field.
 */
#include "TermInput.h"

#include <QKeyEvent>
#include <QLineEdit>

std::optional<std::string> KeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                     TLineEnd lineEnd) {
    // Alt and Meta combinations are declined, which leaves them to the window, for instance for
    // button mnemonics.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (ctrl || key == Qt::Key_Backtab)
            return std::nullopt;
        return std::string("\t");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return has to send something even when no line ending is chosen, so it falls back to CR.
        return lineEnd == TLineEnd::None ? std::string("\r") : std::string(LineEndBytes(lineEnd));
    case Qt::Key_Backspace:
        return std::string("\x7f");
    case Qt::Key_Escape:
        return std::string("\x1b");
    case Qt::Key_Up:
        return std::string("\x1b[A");
    case Qt::Key_Down:
        return std::string("\x1b[B");
    case Qt::Key_Right:
        return std::string("\x1b[C");
    case Qt::Key_Left:
        return std::string("\x1b[D");
    case Qt::Key_Home:
        return std::string("\x1b[H");
    case Qt::Key_End:
        return std::string("\x1b[F");
    case Qt::Key_Insert:
        return std::string("\x1b[2~");
    case Qt::Key_Delete:
        return std::string("\x1b[3~");
    case Qt::Key_PageUp:
        return std::string("\x1b[5~");
    case Qt::Key_PageDown:
        return std::string("\x1b[6~");
    default:
        break;
    }
    if (ctrl) {
        // A control code is the letter's place in the alphabet: Ctrl+C gives 'C' - 'A' + 1 = 3.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return std::string(1, static_cast<char>(key - Qt::Key_A + 1));
        switch (key) {
        case Qt::Key_At:
        case Qt::Key_Space:
        case Qt::Key_2:
            // Built with a count, since a string made from the literal "\0" would be empty.
            return std::string(1, '\0');
        case Qt::Key_BracketLeft:
            return std::string("\x1b");
        case Qt::Key_Backslash:
            return std::string("\x1c");
        case Qt::Key_BracketRight:
            return std::string("\x1d");
        case Qt::Key_AsciiCircum:
            return std::string("\x1e");
        case Qt::Key_Underscore:
        case Qt::Key_Minus:
            return std::string("\x1f");
        default:
            return std::nullopt;
        }
    }
    if (text.isEmpty() || !text.at(0).isPrint())
        return std::nullopt;
    return text.toStdString();
}

void TInputHistory::Add(const std::string& line) {
    if (!line.empty() && (m_lines.empty() || m_lines.back() != line))
        m_lines.push_back(line);
    // One call adds at most one line, so dropping the oldest is enough to stay within Limit.
    if (m_lines.size() > Limit)
        m_lines.erase(m_lines.begin());
    m_at = m_lines.size();
    m_draft.clear();
}

// An m_at equal to the list's size stands for the unsent draft, which is saved on leaving it. With
// lines a and b stored and x in the field, Previous() saves x and returns b; Next() then gives x
// back.
std::optional<std::string> TInputHistory::Previous(const std::string& shown) {
    if (m_at > m_lines.size())
        m_at = m_lines.size();
    if (m_at == 0)
        return std::nullopt;
    if (m_at == m_lines.size())
        m_draft = shown;
    return m_lines[--m_at];
}

std::optional<std::string> TInputHistory::Next() {
    if (m_at >= m_lines.size())
        return std::nullopt;
    ++m_at;
    return m_at == m_lines.size() ? m_draft : m_lines[m_at];
}

TTermInput::TTermInput(QLineEdit* line, std::function<void(const std::string&)> sendKeys)
    : QObject(line), m_line(line), m_sendKeys(std::move(sendKeys)) {
    m_line->installEventFilter(this);
}

bool TTermInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_line)
        return false;
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (m_keys) {
        const auto bytes = KeyBytes(key->key(), key->modifiers(), key->text(), m_lineEnd);
        if (!bytes) {
            // Ctrl+Tab leaves the line, as Tab does elsewhere.
            if (type == QEvent::KeyPress && (key->modifiers() & Qt::ControlModifier) &&
                (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
                const bool back = key->key() == Qt::Key_Backtab ||
                                  (key->modifiers() & Qt::ShiftModifier) != 0;
                if (QWidget* next = back ? m_line->previousInFocusChain()
                                         : m_line->nextInFocusChain())
                    next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                return true;
            }
            return false;
        }
        // Taken before any shortcut of the window, so Ctrl+C reaches the
        // device.
        if (type == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the key as an ordinary KeyPress. The bytes
            // are sent on that second event, so the key does not go out twice.
            event->accept();
            return true;
        }
        m_sendKeys(*bytes);
        return true;
    }
    if (type != QEvent::KeyPress || key->modifiers() != Qt::NoModifier)
        return false;
    if (key->key() == Qt::Key_Up) {
        if (const auto line = m_history.Previous(m_line->text().toStdString()))
            m_line->setText(QString::fromStdString(*line));
        // Taken even when there is nothing older, so the field keeps its text and cursor.
        return true;
    }
    if (key->key() == Qt::Key_Down) {
        if (const auto line = m_history.Next())
            m_line->setText(QString::fromStdString(*line));
        return true;
    }
    return false;
}
