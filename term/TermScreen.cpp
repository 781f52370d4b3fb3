#include "TermScreen.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

TTermScreen::TTermScreen(QPlainTextEdit* box) : QObject(box), m_box(box) {
    // An undo stack would keep every line ever shown.
    m_box->setUndoRedoEnabled(false);
    m_box->setMaximumBlockCount(m_limit + 1);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { WriteBatch(); });
}

void TTermScreen::SetLimit(int lines) {
    Flush();
    m_limit = std::max(1, lines);
    // One block more: the last is the line being built.
    m_box->setMaximumBlockCount(m_limit + 1);
}

void TTermScreen::Add(std::vector<std::string>& lines, const std::string* open) {
    for (std::string& line : lines)
        m_pending.push_back(std::move(line));
    lines.clear();
    // Lines that would scroll out of the box before it shows them are
    // never written.
    while (m_pending.size() > static_cast<std::size_t>(m_limit))
        m_pending.pop_front();
    const std::string now = open != nullptr ? *open : std::string();
    if (now != m_open || !m_pending.empty()) {
        m_open = now;
        m_openChanged = true;
    }
    if (m_openChanged && !m_timer.isActive())
        m_timer.start(FlushMs);
}

void TTermScreen::Flush() {
    while (m_openChanged || !m_pending.empty())
        WriteBatch();
}

void TTermScreen::WriteBatch() {
    m_timer.stop();
    if (!m_openChanged && m_pending.empty())
        return;
    // A backlog is written a batch at a time with the loop running between,
    // so one edit never holds the window long.
    const std::size_t count = std::min(m_pending.size(), BatchLines);
    const bool last = count == m_pending.size();
    QString text;
    std::size_t size = last ? m_open.size() : 0;
    for (std::size_t i = 0; i < count; ++i)
        size += m_pending[i].size() + 1;
    text.reserve(static_cast<qsizetype>(size));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = m_pending.front();
        text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        text += QLatin1Char('\n');
        m_pending.pop_front();
    }
    if (last) {
        text += QString::fromUtf8(m_open.data(), static_cast<qsizetype>(m_open.size()));
        m_openChanged = false;
    } else {
        m_timer.start(0);
    }

    QScrollBar* bar = m_box->verticalScrollBar();
    // Whoever scrolled back to read keeps the place; at the end the view
    // follows what comes.
    const bool following = bar->value() == bar->maximum();
    QTextCursor cursor(m_box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    ++m_batches;
    if (following)
        bar->setValue(bar->maximum());
}

void TTermScreen::Clear() {
    m_timer.stop();
    m_pending.clear();
    m_open.clear();
    m_openChanged = false;
    m_box->clear();
}
