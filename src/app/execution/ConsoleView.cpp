/*
 * Shows growing text output in wrapped rows of equal cells, under fixed head lines and, once
 * output has been dropped, a notice line. Text arrives through beginAppend() and endAppend() in
 * one buffer; endAppend() splits it into lines and lays out just the new characters, going on from
 * the wrap state of the open last line. Line starts are offsets in the whole output and row ends
 * are running totals, so trimming the oldest lines needs no renumbering of the rest. Painting and
 * the mouse look up rows in these totals.
 */
#include "app/execution/ConsoleView.h"

#include "platform/ui/EditMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zembo {

namespace {

constexpr int kMargin = 4;
constexpr int kTabStop = 8;

bool isBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// Printable ASCII: one column, no further look.
bool isPlain(char16_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// The first character from p on that is not printable ASCII (or `end`), eight at a time where
// the processor allows.
const char16_t *skipPlain(const char16_t *p, const char16_t *end)
{
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi16(0x1F);
    const __m128i above = _mm_set1_epi16(0x7F);
    while (end - p >= 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed compares: characters from U+8000 on count as negative, so not plain either.
        const __m128i plain = _mm_and_si128(_mm_cmpgt_epi16(chars, below), _mm_cmplt_epi16(chars, above));
        // Each character gives two mask bits, so the lowest set bit halved is its index: if the
        // fourth character is the first that is not plain, bits 6 and 7 are set, the lowest is 6,
        // and p + 3 is returned.
        const unsigned other = ~unsigned(_mm_movemask_epi8(plain)) & 0xFFFFu;
        if (other)
            return p + __builtin_ctz(other) / 2;
        p += 8;
    }
#endif
    while (p < end && isPlain(*p))
        ++p;
    return p;
}

// Columns taken by a character other than a tab: 0 for combining marks and format
// characters, 2 for wide East Asian characters, 1 for the rest (control characters are shown
// as a blank).
int cellWidth(char32_t c)
{
    // Characters below U+0300 take one column without a look at their category, so a soft hyphen,
    // though a format character, counts as one.
    if (c < 0x300)
        return 1;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    const auto in = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
    if (in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) || in(0x3400, 0x4DBF) ||
        in(0x4E00, 0x9FFF) || in(0xA000, 0xA4CF) || in(0xAC00, 0xD7A3) || in(0xF900, 0xFAFF) ||
        in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) || in(0x1F300, 0x1F64F) ||
        in(0x1F900, 0x1F9FF) || in(0x20000, 0x3FFFD))
        return 2;
    return 1;
}

// Walks the cells of the characters [from, to) of a line laid out from column 0 of a row:
// cell(index, length, column, width) for each character (a surrogate pair is one).
template <class Cell> void forEachCell(QStringView line, qsizetype from, qsizetype to, int columns, Cell cell)
{
    // Columns count from the first character walked, so the range must begin at the start of a row
    // as rowsOfLine() gives it; otherwise tabs would come out with the wrong width.
    int column = 0;
    for (qsizetype i = from; i < to;) {
        const char16_t c = line[i].unicode();
        qsizetype length = 1;
        int width = 1;
        if (c == u'\t') {
            width = std::max(0, std::min(kTabStop - column % kTabStop, columns - column));
        } else if (!isPlain(c) && c >= 0x300) {
            char32_t code = c;
            if (QChar::isHighSurrogate(c) && i + 1 < to && QChar::isLowSurrogate(line[i + 1].unicode())) {
                code = QChar::surrogateToUcs4(c, line[i + 1].unicode());
                length = 2;
            }
            width = cellWidth(code);
        }
        cell(i, length, column, width);
        column += width;
        i += length;
    }
}

} // namespace

ConsoleView::ConsoleView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Long lines wrap: nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    // Scrolling by the user switches following: reaching the bottom turns it on, leaving the
    // bottom turns it off. The view makes its own changes under m_adjusting, so that a value they
    // move is not taken for the user's wish.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_adjusting)
            m_follow = value >= verticalScrollBar()->maximum();
    });
    // The metrics come first: relayout() needs the column count, and updateScrollRange() needs the
    // row height and the row totals.
    updateMetrics();
    relayout();
    updateScrollRange();
}

// Layout of a line's characters up to its end or its first line break, which is answered.
const char16_t *ConsoleView::advance(RowState &state, const char16_t *p, const char16_t *end, int columns)
{
    int column = state.column;
    qint64 rows = state.rows;
    while (p < end) {
        const char16_t *run = p;
        p = skipPlain(p, end);
        if (const qint64 n = p - run) {
            // A run of one-column characters wraps every `columns` characters.
            const qint64 total = column + n;
            if (total > columns) {
                // A full row wraps only when another character comes, hence the minus one. With 80
                // columns, 100 characters from column 70 make a total of 170: 169 / 80 adds 2 rows
                // and leaves column 10. A total of 160 adds 1 row and leaves column 80.
                rows += (total - 1) / columns;
                column = int(total - (total - 1) / columns * columns);
            } else {
                column = int(total);
            }
        }
        if (p == end || isBreak(*p))
            break;
        const char16_t c = *p++;
        if (c == u'\t') {
            if (column >= columns) {
                ++rows;
                column = 0;
            }
            // A tab reaches to the next multiple of 8 but not past the right edge: with 20
            // columns, a tab at column 17 takes 3 columns, not 7.
            column += std::min(kTabStop - column % kTabStop, columns - column);
            continue;
        }
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            code = QChar::surrogateToUcs4(c, *p++);
        const int width = cellWidth(code);
        // Marks of width 0 stay on the row of the character they follow, and a wide character with
        // one column left moves to the next row whole. The test for column 0 keeps a character too
        // wide for the row from leaving an empty row behind.
        if (width > 0 && column + width > columns && column > 0) {
            ++rows;
            column = 0;
        }
        column += width;
    }
    state.column = column;
    state.rows = rows;
    return p;
}

qint64 ConsoleView::rowsOf(QStringView line, int columns)
{
    RowState state;
    advance(state, line.utf16(), line.utf16() + line.size(), columns);
    // RowState counts the wraps, so an unwrapped or an empty line is one row.
    return state.rows + 1;
}

std::vector<std::pair<qsizetype, qsizetype>> ConsoleView::rowsOfLine(QStringView line, int columns,
                                                                     qint64 from, qint64 count)
{
    // The first character of each row, found as advance() wraps.
    std::vector<qsizetype> starts{0};
    // One start more than the rows asked for, because a row ends where the next one starts. A
    // change to the wrapping in advance() must be made here too, or the rows painted no longer
    // match the row totals.
    const qint64 wanted = from + count + 1;
    int column = 0;
    for (qsizetype i = 0; i < line.size() && qint64(starts.size()) < wanted;) {
        const char16_t c = line[i].unicode();
        if (isPlain(c)) {
            const qsizetype j = skipPlain(line.utf16() + i, line.utf16() + line.size()) - line.utf16();
            const qsizetype n = j - i;
            if (column + n > columns) {
                // Starts within a run lie one row apart: with 80 columns, a run that goes on from
                // column 70 at index 70 gives starts at 80, 160 and so on.
                for (qsizetype at = i + (columns - column); at < j && qint64(starts.size()) < wanted;
                     at += columns)
                    starts.push_back(at);
                column = int(j - starts.back());
            } else {
                column += int(n);
            }
            i = j;
            continue;
        }
        qsizetype length = 1;
        int width;
        if (c == u'\t') {
            if (column >= columns) {
                starts.push_back(i);
                column = 0;
            }
            width = std::min(kTabStop - column % kTabStop, columns - column);
        } else {
            char32_t code = c;
            if (QChar::isHighSurrogate(c) && i + 1 < line.size() &&
                QChar::isLowSurrogate(line[i + 1].unicode())) {
                code = QChar::surrogateToUcs4(c, line[i + 1].unicode());
                length = 2;
            }
            width = cellWidth(code);
            if (width > 0 && column + width > columns && column > 0) {
                starts.push_back(i);
                column = 0;
            }
        }
        column += width;
        i += length;
    }
    std::vector<std::pair<qsizetype, qsizetype>> rows;
    for (qint64 r = from; r < qint64(starts.size()) && r < from + count; ++r)
        rows.emplace_back(starts[size_t(r)],
                          r + 1 < qint64(starts.size()) ? starts[size_t(r + 1)] : line.size());
    return rows;
}

void ConsoleView::setHeader(const QString &header)
{
    m_head = header.split(u'\n');
    // split() gives an empty last piece after a closing line break, and a single empty piece for
    // an empty header; neither is a line of the head.
    if (header.isEmpty() || header.endsWith(u'\n'))
        m_head.removeLast();
    m_dropped = false;
    m_textSize = 0;
    m_textBase = 0;
    // The body has at least one line at all times: it begins with an empty open line at offset 0
    // that takes one row. The buffer itself stays for reuse.
    m_lineStart = {0};
    m_rowEnd = {1};
    m_rowOrigin = 0;
    m_open = {};
    m_pendingReturn = false;
    m_anchor = m_cursor = 0;
    m_follow = true;
    relayout();
    updateScrollRange();
}

void ConsoleView::setOutputLimit(qsizetype characters, const QString &notice)
{
    m_limit = characters;
    m_notice = notice;
    if (m_dropped)
        layoutHead();
    trimOutput();
}

void ConsoleView::appendText(QStringView text)
{
    if (text.isEmpty())
        return;
    QChar *at = beginAppend(text.size());
    std::memcpy(static_cast<void *>(at), text.utf16(), size_t(text.size()) * sizeof(char16_t));
    endAppend(text.size());
}

// Gives room for that many characters at the end of the buffer, to be filled before endAppend() is
// told how many were written. The pointer holds only until the next beginAppend(), which may move
// the text or replace the buffer.
QChar *ConsoleView::beginAppend(qsizetype characters)
{
    if (m_textSize + characters > m_textCapacity) {
        // The dropped front makes room first; the buffer grows only when that is not enough.
        const qsizetype unused = qsizetype(bodyStart() - m_textBase);
        if (unused > 0) {
            std::memmove(m_text.get(), m_text.get() + unused, size_t(m_textSize - unused) * sizeof(char16_t));
            m_textSize -= unused;
            // The base rises by what the size loses, so offsets in the whole output still point at
            // the same characters after the move.
            m_textBase += unused;
        }
        if (m_textSize + characters > m_textCapacity) {
            // With a limit, room at once for output at the limit (and the slack above it) and
            // as much again arriving, so that it never grows later: pages are only taken as
            // they are written.
            const qsizetype capacity = std::max(
                {m_textCapacity * 2, m_textSize + characters, m_limit * 2 + m_limit / 4, qsizetype(4096)});
            std::unique_ptr<char16_t[]> grown(new char16_t[size_t(capacity)]);
            if (m_textSize)
                std::memcpy(grown.get(), m_text.get(), size_t(m_textSize) * sizeof(char16_t));
            m_text = std::move(grown);
            m_textCapacity = capacity;
        }
    }
    return reinterpret_cast<QChar *>(m_text.get() + m_textSize);
}

void ConsoleView::endAppend(qsizetype written)
{
    if (written <= 0)
        return;
    QStringView text(m_text.get() + m_textSize, written);
    qint64 base = bodyEnd();
    m_textSize += written;
    if (m_pendingReturn) {
        // The second half of a "\r\n" a read split.
        m_pendingReturn = false;
        if (text.front() == u'\n') {
            // The line begun after the return now starts one later, behind the line feed, which
            // then makes no line of its own.
            ++m_lineStart.back();
            text = text.mid(1);
            ++base;
        }
    }
    if (m_limit > 0 && text.size() > m_limit) {
        // Of so large a piece only its end can stay.
        dropOutputBefore(base + text.size() - m_limit);
        base += text.size() - m_limit;
        text = text.last(m_limit);
    }
    const char16_t *begin = text.utf16(), *end = begin + text.size();
    // Here before is the row total in front of the open line, and done below is the total with it.
    // If an empty body gets ab, a return, a line feed and cd, the first line ends at row total 1,
    // and the second starts at offset 4 and ends at 2.
    qint64 before = m_rowEnd.back() - (m_open.rows + 1);
    for (const char16_t *p = begin;;) {
        p = advance(m_open, p, end, m_columns);
        if (p == end)
            break;
        const qint64 done = before + m_open.rows + 1;
        m_rowEnd.back() = done;
        qsizetype next = p - begin + 1;
        if (*p == u'\r') {
            // The return ends the line at once; whether a line feed belongs to it is seen at the
            // next append.
            if (p + 1 == end)
                m_pendingReturn = true;
            else if (p[1] == u'\n')
                ++next;
        }
        m_lineStart.push_back(base + next);
        m_rowEnd.push_back(done + 1);
        before = done;
        m_open = {};
        p = begin + next;
    }
    m_rowEnd.back() = before + m_open.rows + 1;
    // Trimming waits for an eighth above the limit and then goes down to the limit, so the arrays
    // are not shifted at each append: with a limit of 8000 it runs once the output exceeds 9000.
    if (m_limit > 0 && outputSize() > m_limit + m_limit / 8)
        trimTo(m_limit);
    updateScrollRange();
}

void ConsoleView::trimOutput()
{
    if (m_limit > 0 && outputSize() > m_limit) {
        trimTo(m_limit);
        updateScrollRange();
    }
}

void ConsoleView::discardOutput()
{
    // The characters stay in the buffer until beginAppend() needs their room; only the layout
    // forgets them.
    dropOutputBefore(bodyEnd());
    updateScrollRange();
}

// Scrolled up, the rows in view stay in view when `rowsBefore` rows became rowCount().
void ConsoleView::keepRowsInView(qint64 rowsBefore)
{
    if (m_follow)
        return;
    m_adjusting = true;
    // With the top at row 50 and 200 rows down to 170, the top goes to row 20; if the rows in view
    // are gone themselves, it goes to 0.
    verticalScrollBar()->setValue(int(std::max<qint64>(0, topRow() + rowCount() - rowsBefore)));
    m_adjusting = false;
}

// Leaves one empty line that starts at the offset. endAppend() calls this before it lays out the
// kept end of a large piece, so the rows of that text are counted from zero.
void ConsoleView::dropOutputBefore(qint64 offset)
{
    const qint64 rowsBefore = rowCount();
    m_lineStart = {offset};
    m_rowEnd = {1};
    m_rowOrigin = 0;
    m_open = {};
    m_pendingReturn = false;
    if (!m_dropped) {
        m_dropped = true;
        layoutHead();
    }
    keepRowsInView(rowsBefore);
}

void ConsoleView::trimTo(qsizetype limit)
{
    if (outputSize() <= limit)
        return;
    const qint64 rowsBefore = rowCount();
    const qint64 newStart = bodyEnd() - limit;
    size_t drop = 0;
    // Stops at the last line start not past newStart, so the line the cut falls in is kept and at
    // least one line is left.
    while (drop + 1 < m_lineStart.size() && m_lineStart[drop + 1] <= newStart)
        ++drop;
    if (drop > 0) {
        // The row ends are not renumbered; the origin says how many of their rows are gone. With
        // ends 3, 5 and 9 and one line dropped, the origin is 3, and the 5 still means two rows
        // for the new first line.
        m_rowOrigin = m_rowEnd[drop - 1];
        m_lineStart.erase(m_lineStart.begin(), m_lineStart.begin() + qsizetype(drop));
        m_rowEnd.erase(m_rowEnd.begin(), m_rowEnd.begin() + qsizetype(drop));
    }
    if (m_lineStart.front() < newStart) {
        // The oldest line kept loses its beginning.
        m_lineStart.front() = newStart;
        // A single line left is also the open one, so its wrap state is laid out anew for the next
        // append to go on from. The origin moves up to leave just the rows of what remains.
        if (m_lineStart.size() == 1) {
            m_open = {};
            const QStringView rest = textView().mid(newStart - m_textBase);
            advance(m_open, rest.utf16(), rest.utf16() + rest.size(), m_columns);
            m_rowOrigin = m_rowEnd.back() - (m_open.rows + 1);
        } else {
            m_rowOrigin = m_rowEnd.front() - rowsOf(lineView(headCount()), m_columns);
        }
    }
    if (!m_dropped) {
        m_dropped = true;
        layoutHead();
    }
    keepRowsInView(rowsBefore);
}

QString ConsoleView::text() const
{
    QString all;
    all.reserve(outputSize() + 256);
    for (qsizetype i = 0; i < headCount(); ++i) {
        all += lineView(i);
        all += u'\n';
    }
    const QStringView body = textView().mid(bodyStart() - m_textBase);
    // Without a return the breaks are plain line feeds and the kept text is copied at once.
    // Otherwise it goes line by line, which turns each return, alone or with its line feed, into
    // one line feed.
    if (!body.contains(u'\r')) {
        all += body;
        return all;
    }
    for (size_t b = 0; b < m_lineStart.size(); ++b) {
        if (b > 0)
            all += u'\n';
        all += lineView(headCount() + qsizetype(b));
    }
    return all;
}

qsizetype ConsoleView::lineCount() const
{
    return headCount() + qsizetype(m_lineStart.size());
}

QString ConsoleView::lineAt(qsizetype index) const
{
    return lineView(index).toString();
}

// The view points into the buffer or into the strings of the head, so it must be used up before
// text is appended or the head is replaced. A line past the end is empty.
QStringView ConsoleView::lineView(qsizetype index) const
{
    if (index < m_head.size())
        return m_head[index];
    if (m_dropped && index == m_head.size())
        return m_notice;
    const size_t b = size_t(index - headCount());
    if (b >= m_lineStart.size())
        return {};
    const qint64 start = m_lineStart[b];
    return textView().mid(start - m_textBase, lineEnd(b) - start);
}

qint64 ConsoleView::lineEnd(size_t bodyLine) const
{
    if (bodyLine + 1 >= m_lineStart.size())
        return bodyEnd();
    qint64 end = m_lineStart[bodyLine + 1] - 1;
    // Takes off a return in front of the line feed as well. The first comparison matters after a
    // trim that cut between the two: the line then starts at the line feed, and the return is no
    // longer part of it.
    if (end - 1 >= m_lineStart[bodyLine] && m_text[end - m_textBase] == u'\n' &&
        m_text[end - 1 - m_textBase] == u'\r')
        --end;
    return std::max(end, m_lineStart[bodyLine]);
}

qsizetype ConsoleView::outputSize() const
{
    return qsizetype(bodyEnd() - bodyStart());
}

qint64 ConsoleView::headRows() const
{
    return m_headRowEnd.empty() ? 0 : m_headRowEnd.back();
}

qint64 ConsoleView::rowCount() const
{
    return headRows() + m_rowEnd.back() - m_rowOrigin;
}

qint64 ConsoleView::topRow() const
{
    return verticalScrollBar()->value();
}

qint64 ConsoleView::rowsBefore(qsizetype line) const
{
    if (line <= 0)
        return 0;
    if (line < headCount())
        return m_headRowEnd[size_t(line - 1)];
    // The line after the last is allowed and gives the total of rows; paintEvent() asks for it
    // when it has drawn the last line.
    const size_t b = std::min(size_t(line - headCount()), m_rowEnd.size());
    return headRows() + (b == 0 ? 0 : m_rowEnd[b - 1] - m_rowOrigin);
}

std::pair<qsizetype, qint64> ConsoleView::lineOfRow(qint64 row) const
{
    const qint64 head = headRows();
    if (row < head) {
        // The first row end above the row belongs to its line: with ends 1 and 3, row 2 is in the
        // second line, which starts at row 1.
        const auto it = std::upper_bound(m_headRowEnd.begin(), m_headRowEnd.end(), row);
        const qsizetype line = it - m_headRowEnd.begin();
        return {line, line == 0 ? 0 : m_headRowEnd[size_t(line - 1)]};
    }
    auto it = std::upper_bound(m_rowEnd.begin(), m_rowEnd.end(), row - head + m_rowOrigin);
    if (it == m_rowEnd.end())
        --it;
    const qsizetype b = it - m_rowEnd.begin();
    return {headCount() + b, head + (b == 0 ? 0 : m_rowEnd[size_t(b - 1)] - m_rowOrigin)};
}

void ConsoleView::layoutHead()
{
    m_headRowEnd.clear();
    qint64 rows = 0;
    for (qsizetype i = 0; i < headCount(); ++i) {
        rows += rowsOf(lineView(i), m_columns);
        m_headRowEnd.push_back(rows);
    }
}

void ConsoleView::relayout()
{
    layoutHead();
    qint64 rows = 0;
    m_rowOrigin = 0;
    for (size_t b = 0; b < m_lineStart.size(); ++b) {
        const QStringView line = lineView(headCount() + qsizetype(b));
        // The last line is still open, so its wrap state must fit the current column count before
        // more text comes.
        if (b + 1 == m_lineStart.size()) {
            m_open = {};
            advance(m_open, line.utf16(), line.utf16() + line.size(), m_columns);
            rows += m_open.rows + 1;
        } else {
            rows += rowsOf(line, m_columns);
        }
        m_rowEnd[b] = rows;
    }
}

void ConsoleView::updateMetrics()
{
    const QFontMetricsF metrics(font());
    m_charWidth = std::max<qreal>(1, metrics.horizontalAdvance(u'M'));
    m_lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = int(std::ceil(metrics.ascent()));
    // At least two columns, so that a wide character fits into a row. A viewport 808 wide with
    // cells of 8 gives 100 columns.
    m_columns = std::max(2, int((viewport()->width() - 2 * kMargin) / m_charWidth));
}

void ConsoleView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int visible = std::max(1, viewport()->height() / m_lineHeight);
    const int maximum = int(std::min<qint64>(INT_MAX, std::max<qint64>(0, rowCount() - visible)));
    m_adjusting = true;
    bar->setRange(0, maximum);
    bar->setPageStep(visible);
    if (m_follow)
        bar->setValue(maximum);
    m_adjusting = false;
    viewport()->update();
}

void ConsoleView::scrollToEnd()
{
    m_follow = true;
    updateScrollRange();
}

void ConsoleView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int columns = m_columns;
    updateMetrics();
    if (columns != m_columns) {
        // The line at the top stays at the top.
        const qsizetype top = lineOfRow(topRow()).first;
        relayout();
        if (!m_follow) {
            m_adjusting = true;
            verticalScrollBar()->setValue(int(std::min<qint64>(INT_MAX, rowsBefore(top))));
            m_adjusting = false;
        }
    }
    updateScrollRange();
}

void ConsoleView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        relayout();
        updateScrollRange();
    }
}

void ConsoleView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void ConsoleView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette &pal = palette();
    painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
    painter.setFont(font());
    painter.setPen(pal.color(QPalette::Text));
    const qint64 selectionStart = std::min(m_anchor, m_cursor);
    const qint64 selectionEnd = std::max(m_anchor, m_cursor);
    const int height = viewport()->height();
    qint64 row = topRow();
    auto [line, first] = lineOfRow(row);
    int y = 0;
    QString shown;
    // The first line drawn may begin above the view, so its rows before the top are skipped
    // through row - first; after it, both are equal and each line is drawn from its own first row.
    while (y < height && line < lineCount()) {
        const QStringView text = lineView(line);
        const qint64 lineStart = placeOf(line, 0);
        // The selected characters of this line, and whether its line break is selected.
        const qsizetype selFrom = qsizetype(std::clamp<qint64>(selectionStart - lineStart, 0, text.size()));
        const qsizetype selTo = qsizetype(std::clamp<qint64>(selectionEnd - lineStart, 0, text.size()));
        const bool breakSelected =
            selectionEnd > lineStart + text.size() && selectionStart <= lineStart + text.size();
        const qint64 wanted = (height - y + m_lineHeight - 1) / m_lineHeight;
        for (const auto &[from, to] : rowsOfLine(text, m_columns, row - first, wanted)) {
            shown.clear();
            qreal selLeft = -1, selRight = -1;
            forEachCell(text, from, to, m_columns, [&](qsizetype i, qsizetype length, int column, int width) {
                const char16_t c = text[i].unicode();
                // Tabs become as many blanks as the layout gave them, so the text behind them
                // keeps its columns.
                if (c == u'\t')
                    shown += QString(width, u' ');
                else if (c < 0x20 || c == 0x7F)
                    shown += u' ';
                else
                    shown += text.mid(i, length);
                if (i >= selFrom && i < selTo) {
                    if (selLeft < 0)
                        selLeft = column;
                    selRight = column + width;
                }
            });
            // A selected line break shows as one more cell behind the line's last row, so that
            // selected empty lines can be seen.
            if (breakSelected && to == text.size()) {
                int end = 0;
                forEachCell(text, from, to, m_columns,
                            [&](qsizetype, qsizetype, int column, int width) { end = column + width; });
                if (selLeft < 0)
                    selLeft = end;
                selRight = end + 1;
            }
            if (selLeft >= 0)
                painter.fillRect(QRectF(kMargin + selLeft * m_charWidth, y,
                                        (selRight - selLeft) * m_charWidth, m_lineHeight),
                                 pal.color(QPalette::Highlight));
            painter.drawText(QPointF(kMargin, y + m_ascent), shown);
            y += m_lineHeight;
        }
        ++line;
        first = row = rowsBefore(line);
    }
}

qint64 ConsoleView::noticeBase() const
{
    qint64 size = 0;
    for (const QString &line : m_head)
        size += line.size() + 1;
    return size;
}

// Makes one number of a line and a character, where each head line counts its length and one for
// its break. With the head lines abc and de, character 1 of the second is place 4 + 1 = 5;
// lineAndCharOf() takes the 4 off again and finds the same character.
qint64 ConsoleView::placeOf(qsizetype line, qsizetype character) const
{
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    character = std::clamp<qsizetype>(character, 0, lineView(line).size());
    if (line < m_head.size()) {
        qint64 place = 0;
        for (qsizetype i = 0; i < line; ++i)
            place += m_head[i].size() + 1;
        return place + character;
    }
    if (m_dropped && line == m_head.size())
        return noticeBase() + character;
    return bodyBase() + m_lineStart[size_t(line - headCount())] + character;
}

std::pair<qsizetype, qsizetype> ConsoleView::lineAndCharOf(qint64 place) const
{
    if (place < noticeBase()) {
        for (qsizetype i = 0; i < m_head.size(); ++i) {
            if (place <= m_head[i].size())
                return {i, qsizetype(place)};
            place -= m_head[i].size() + 1;
        }
    }
    if (place < bodyBase()) {
        if (m_dropped)
            return {m_head.size(), qsizetype(std::min<qint64>(place - noticeBase(), m_notice.size()))};
        return {headCount(), 0};
    }
    const qint64 offset = place - bodyBase();
    // A place in output that was dropped moves to the first character kept.
    if (offset <= bodyStart())
        return {headCount(), 0};
    // The offset is above the first line start here, so there is an entry to step back to. A place
    // inside a line break falls to the end of its line.
    const auto it = std::upper_bound(m_lineStart.begin(), m_lineStart.end(), offset) - 1;
    const size_t b = size_t(it - m_lineStart.begin());
    return {headCount() + qsizetype(b), qsizetype(std::min(offset, lineEnd(b)) - *it)};
}

void ConsoleView::select(qsizetype fromLine, qsizetype fromChar, qsizetype toLine, qsizetype toChar)
{
    m_anchor = placeOf(fromLine, fromChar);
    m_cursor = placeOf(toLine, toChar);
    viewport()->update();
}

void ConsoleView::selectAll()
{
    const qsizetype last = lineCount() - 1;
    select(0, 0, last, lineView(last).size());
}

void ConsoleView::clearSelection()
{
    m_anchor = m_cursor;
    viewport()->update();
}

QString ConsoleView::selectedText() const
{
    if (!hasSelection())
        return {};
    const auto [fromLine, fromChar] = lineAndCharOf(std::min(m_anchor, m_cursor));
    const auto [toLine, toChar] = lineAndCharOf(std::max(m_anchor, m_cursor));
    if (fromLine == toLine)
        return lineView(fromLine).mid(fromChar, toChar - fromChar).toString();
    QString text = lineView(fromLine).mid(fromChar).toString();
    for (qsizetype line = fromLine + 1; line < toLine; ++line) {
        text += u'\n';
        text += lineView(line);
    }
    text += u'\n';
    text += lineView(toLine).left(toChar);
    return text;
}

void ConsoleView::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

std::pair<qsizetype, qsizetype> ConsoleView::positionAt(QPoint point) const
{
    const qint64 row =
        std::clamp<qint64>(topRow() + std::floor(qreal(point.y()) / m_lineHeight), 0, rowCount() - 1);
    const auto [line, first] = lineOfRow(row);
    const QStringView text = lineView(line);
    const auto rows = rowsOfLine(text, m_columns, row - first, 1);
    if (rows.empty())
        return {line, text.size()};
    const auto [from, to] = rows.front();
    const qreal x = (point.x() - kMargin) / m_charWidth;
    qsizetype found = -1;
    forEachCell(text, from, to, m_columns, [&](qsizetype i, qsizetype, int column, int width) {
        // A character is hit up to its middle, and after that the next one: for a character of one
        // cell at column 3, 3.4 falls before it and 3.6 behind it.
        if (found < 0 && x < column + width / 2.0)
            found = i;
    });
    // The point is right of the row's text. The end index is the first character of the next row,
    // so a wrapped row answers one less and the place stays in the row that was clicked.
    if (found < 0)
        found = (to == text.size() || to == from) ? to : to - 1;
    return {line, found};
}

void ConsoleView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    EditMenu::sharedMenu()->setMenuVisible(false, false);
    const auto [line, character] = positionAt(event->position().toPoint());
    m_cursor = placeOf(line, character);
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    m_selecting = true;
    viewport()->update();
}

void ConsoleView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return;
    QPoint point = event->position().toPoint();
    // Dragging past the top or the bottom scrolls a row at a time.
    if (point.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // Brought back into the view, so that the selection ends at a visible row.
    point.setY(std::clamp(point.y(), 0, std::max(0, viewport()->height() - 1)));
    const auto [line, character] = positionAt(point);
    m_cursor = placeOf(line, character);
    viewport()->update();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    event->accept();
}

void ConsoleView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        scrollToEnd();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        // Goes through the valueChanged handler as the user's scrolling does, so following ends
        // unless all rows fit into the view.
        verticalScrollBar()->setValue(0);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ConsoleView::contextMenuEvent(QContextMenuEvent *event)
{
    EditMenu *menu = EditMenu::sharedMenu();
    menu->setTargetRectInView(QRectF(event->pos(), QSizeF(1, 1)), viewport(), this);
    menu->setMenuVisible(true);
}

// The names are the same as in performAction(); an action added to one needs its branch in the
// other.
bool ConsoleView::canPerformAction(const QString &action)
{
    if (action == QLatin1String("copy:"))
        return hasSelection();
    if (action == QLatin1String("selectAll:"))
        return true;
    return false;
}

void ConsoleView::performAction(const QString &action)
{
    if (action == QLatin1String("copy:"))
        copy();
    else if (action == QLatin1String("selectAll:"))
        selectAll();
}

} // namespace zembo
