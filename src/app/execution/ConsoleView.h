#pragma once

#include "platform/ui/EditMenuResponder.h"

#include <QAbstractScrollArea>
#include <QStringList>

#include <deque>
#include <memory>

namespace zembo {

// A read-only console for a command's output. The text is kept as lines; only the rows in
// view are laid out and painted, in a fixed-width font with one line height, lines wrapped at
// the view's width (tabs every 8 columns, wide East Asian characters in two). Header lines
// stay at the top; the output after them is held to a number of characters, its oldest part
// dropped with a notice line in its place. While the view shows the end it follows new
// output; scrolled up, the text in view stays put. Line breaks are "\n", "\r\n" (also when a
// read splits it) and a lone "\r". Text can be selected with the mouse and copied.
class ConsoleView : public QAbstractScrollArea, public EditMenuResponder
{
    Q_OBJECT
public:
    explicit ConsoleView(QWidget *parent = nullptr);

    // Replaces everything with the header's lines (a final line break ends the last one) and
    // no output.
    void setHeader(const QString &header);
    // The output beyond `characters` (line breaks count as written) is dropped from the
    // front, a line `notice` then standing between the header and the rest. While output
    // streams in, up to an eighth more is held before trimming; trimOutput() trims exactly.
    void setOutputLimit(qsizetype characters, const QString &notice);
    void appendText(QStringView text);
    // Appending without a copy: room for `characters` to be written at the pointer answered,
    // then endAppend() with the number written.
    QChar *beginAppend(qsizetype characters);
    void endAppend(qsizetype written);
    void trimOutput();
    // Drops all output held so far (as the limit would).
    void discardOutput();

    // The whole text, lines joined with "\n".
    QString text() const;
    qsizetype lineCount() const;
    QString lineAt(qsizetype index) const;
    qsizetype outputSize() const;
    bool outputDropped() const { return m_dropped; }

    // Rows after wrapping, the number of columns in a row and the first row in view.
    qint64 rowCount() const;
    int columnsPerRow() const { return m_columns; }
    qint64 topRow() const;
    bool followsEnd() const { return m_follow; }
    void scrollToEnd();

    // Selection between two places given as (line, character in that line).
    void select(qsizetype fromLine, qsizetype fromChar, qsizetype toLine, qsizetype toChar);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    void copy() const;
    // The (line, character) nearest to a point of the viewport.
    std::pair<qsizetype, qsizetype> positionAt(QPoint point) const;

    bool canPerformAction(const QString &action) override;
    void performAction(const QString &action) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Where a line's layout stands: rows completed and the column in the current row.
    struct RowState
    {
        qint64 rows = 0;
        int column = 0;
    };
    // Lays out characters from p up to `end` or the first line break, answering where it stopped.
    static const char16_t *advance(RowState &state, const char16_t *p, const char16_t *end, int columns);
    static qint64 rowsOf(QStringView line, int columns);
    // The characters [first, second) of each row of a line, from row `from` on.
    static std::vector<std::pair<qsizetype, qsizetype>> rowsOfLine(QStringView line, int columns, qint64 from,
                                                                   qint64 count);

    QStringView lineView(qsizetype index) const;
    qsizetype headCount() const { return m_head.size() + (m_dropped ? 1 : 0); }
    qint64 headRows() const;
    qint64 rowsBefore(qsizetype line) const;
    // The line holding a row and the row at which that line starts.
    std::pair<qsizetype, qint64> lineOfRow(qint64 row) const;
    qint64 bodyStart() const { return m_lineStart.front(); }
    qint64 bodyEnd() const { return m_textBase + m_textSize; }
    QStringView textView() const { return QStringView(m_text.get(), m_textSize); }
    void keepRowsInView(qint64 rowsBefore);
    void dropOutputBefore(qint64 offset);
    qint64 lineEnd(size_t bodyLine) const;
    void trimTo(qsizetype limit);
    void layoutHead();
    void relayout();
    void updateMetrics();
    void updateScrollRange();
    // Places in the text, stable while output is dropped: header characters first, then the
    // notice, then output by its offset in the whole stream.
    qint64 placeOf(qsizetype line, qsizetype character) const;
    std::pair<qsizetype, qsizetype> lineAndCharOf(qint64 place) const;
    qint64 noticeBase() const;
    qint64 bodyBase() const { return noticeBase() + m_notice.size() + 1; }

    QStringList m_head;
    QString m_notice;
    bool m_dropped = false;
    qsizetype m_limit = 0;

    // The output: m_text (m_textSize characters of m_textCapacity; the dropped front is
    // reused before the buffer grows) from m_textBase on in the stream, its lines starting at
    // m_lineStart (stream offsets; the last line is open), m_rowEnd the running row count at
    // the end of each line less m_rowOrigin.
    std::unique_ptr<char16_t[]> m_text;
    qsizetype m_textSize = 0;
    qsizetype m_textCapacity = 0;
    qint64 m_textBase = 0;
    std::deque<qint64> m_lineStart{0};
    std::deque<qint64> m_rowEnd{1};
    qint64 m_rowOrigin = 0;
    RowState m_open;
    bool m_pendingReturn = false;

    std::vector<qint64> m_headRowEnd;
    int m_columns = 80;
    qreal m_charWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    bool m_follow = true;
    bool m_adjusting = false;
    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    bool m_selecting = false;
};

} // namespace zembo
