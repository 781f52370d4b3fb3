#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

class QPlainTextEdit;

// The view's text box, fed in batches: lines are gathered and written
// FlushMs later in one edit, so a flood costs one repaint a batch and never
// one a byte. The box keeps at most Limit() lines (its block count), and
// what waits for the next batch never more than that, so memory stays
// bounded whatever comes. The box's last line is the one still being
// built; it is rewritten as it grows.
class TTermScreen : public QObject {
    Q_OBJECT
public:
    static constexpr int FlushMs = 50;
    static constexpr int DefaultLimit = 10000;
    // The most lines one edit of the box writes.
    static constexpr std::size_t BatchLines = 1000;

    explicit TTermScreen(QPlainTextEdit* box);

    void SetLimit(int lines);
    int Limit() const { return m_limit; }
    // Completed lines (taken out of lines) and the line being built now
    // (null: none), both UTF-8.
    void Add(std::vector<std::string>& lines, const std::string* open);
    // Writes what waits now (before a test reads the box, or on close).
    void Flush();
    void Clear();
    // Lines written to the box since it was made; for a test to see that
    // a flood is batched.
    std::size_t Batches() const { return m_batches; }

private:
    void WriteBatch();

    QPlainTextEdit* m_box;
    QTimer m_timer;
    int m_limit = DefaultLimit;
    std::deque<std::string> m_pending;
    std::string m_open;
    bool m_openChanged = false;
    std::size_t m_batches = 0;
};
