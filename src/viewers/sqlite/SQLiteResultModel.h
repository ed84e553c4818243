#pragma once

#include "viewers/sqlite/SQLiteValue.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QSet>
#include <QStringList>

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace zembo {

class SQLiteConnection;

// The rows of one result for the grid, by column position. A table, or a single read-only
// SELECT of free SQL, is read in pages of `PageSize` rows with bound LIMIT and OFFSET as the
// grid asks for them, keeping the last `CachedPages` pages; its first `FirstScreenRows` rows
// (a screen and more) are read first and shown at once, the rest of the first page when the
// grid asks for a row past them;
// and, when it is full, the rows are counted behind it (once) and the grid grows; any
// other statement's result is read once, at most `MaxRows` rows. A text or blob longer than
// a cell shows is read cut (SQLiteValue::ShownLength; the page statement cuts it in SQLite)
// and is never edited: no value costs the screen more than what it shows. In table mode the key of
// each row (a row-id alias, or the primary key of a WITHOUT ROWID table) comes first in
// hidden columns and edits are written with bound values and read back.
//
// All SQLite work runs on the connection's thread; answers arrive on the main thread.
class SQLiteResultModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageSize = 1000;
    static constexpr int FirstScreenRows = 100;
    static constexpr int CachedPages = 16;
    static constexpr int MaxRows = 100000;
    using Row = std::vector<SQLiteValue>;

    // The connection outlives the model.
    explicit SQLiteResultModel(SQLiteConnection *connection, QObject *parent = nullptr);
    ~SQLiteResultModel() override;

    // Shows the rows of a table, editable where its rows have a key.
    void openTable(const QString &tableName);
    // Runs every statement of text in order, stopping at the first failure; shows the last
    // result that has columns.
    void runSQL(const QString &text);
    bool isRunning() const { return m_running; }
    // A cell write is under way (writeStarted() until its cellWritten()).
    bool isWriting() const { return m_writes > 0; }
    // The rows of a result whose first page was full are being counted: rowCount() grows
    // when the count arrives (rowsCounted()).
    bool isCounting() const { return m_counting; }

    QString tableName() const { return m_table; }
    QStringList headers() const { return m_headers; }
    // Editable cells exist (table mode with a key); otherwise why not, when it is a table.
    bool isEditable() const { return m_editable; }
    QString readOnlyReason() const { return m_readOnlyReason; }
    // The result of other statements was cut at MaxRows.
    bool isTruncated() const { return m_truncated; }
    // Widths from the header and the values of the first page (see columnWidth()).
    int columnWidth(int column) const;
    // The value of a cell when its page is loaded.
    const SQLiteValue *valueAt(int row, int column) const;
    bool isRowLoaded(int row) const;
    int cachedPageCount() const { return int(m_pages.size()); }

    QFont headerFont() const { return m_headerFont; }
    QFont contentFont() const { return m_contentFont; }
    // The width of text in the content font from the advances of its characters, without
    // shaping; -1 unless every character is printable ASCII.
    qreal estimatedContentWidth(QStringView text) const;
    // Printable ASCII text in the content font as glyphs placed by their advances, at a
    // baseline starting at 0,0: drawing it skips the shaping a drawn string goes through (no
    // kerning). Empty for any other text, or when the font lacks one of its characters.
    QGlyphRun contentGlyphRun(QStringView text) const;
    // The content font's height and ascent, as QFontMetricsF tells them.
    qreal contentHeight() const;
    qreal contentAscent() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the typed text (Qt::EditRole) of an integer, real or text cell; text that does
    // not read strictly as the cell's kind is refused and the cell keeps its value.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Role of the value's kind (1-5) for delegates.
    static constexpr int KindRole = Qt::UserRole + 1;

signals:
    void runStarted();
    // A run ended; ok false after a failure (already reported through failed()).
    void runFinished(bool ok);
    // A failure for the SQLite error alert: message, SQLite's text and code.
    void failed(const QString &message, const QString &sqliteMessage, int code);
    void writeStarted();
    // A cell write finished; written false when the cell kept its old value (a failure is
    // reported through failed() first).
    void cellWritten(int row, int column, bool written);
    // The row count of the last result is final (counted, or known from its rows).
    void rowsCounted();

private:
    struct Result;
    void applyResult(int generation, std::shared_ptr<Result> result);
    void requestPage(int page) const;
    void storePage(int generation, int page, std::vector<Row> rows);
    void countRows(int generation, const QByteArray &sql);
    void computeWidths();
    // The content font's measures (height, ascent, glyphs of the printable ASCII characters),
    // taken when first wanted.
    const QFontMetricsF &contentMetrics() const;
    // The content font's advance of a printable ASCII character, measured when first wanted:
    // a result's values hold few of them, and each measured loads its glyph.
    qreal contentAdvance(char16_t c) const;
    void fail(int generation, const QString &message, const QString &sqliteMessage, int code);

    SQLiteConnection *m_connection;
    int m_generation = 0;
    // m_generation for the database thread (a running count stops when it changes).
    std::shared_ptr<std::atomic<int>> m_liveGeneration = std::make_shared<std::atomic<int>>(0);
    bool m_running = false;
    bool m_counting = false;
    int m_writes = 0;

    QString m_table;
    QStringList m_headers;
    QStringList m_keyNames;
    int m_keyCount = 0;
    bool m_editable = false;
    QString m_readOnlyReason;
    bool m_truncated = false;
    int m_rowCount = 0;
    QByteArray m_pageSql; // empty: every row is in m_pages[0..]
    mutable QHash<int, std::vector<Row>> m_pages;
    mutable std::list<int> m_lru; // most recent first
    mutable QSet<int> m_requested;
    // Page 0 holds only the first FirstScreenRows rows of a longer result.
    bool m_firstPageShort = false;
    std::vector<int> m_widths;

    QFont m_headerFont;
    QFont m_contentFont;
    // The content font's measures, taken by contentMetrics() when first wanted; an advance
    // below 0 is not measured yet.
    mutable std::optional<QFontMetricsF> m_contentMetrics;
    mutable std::array<qreal, 0x5f> m_contentAdvances{};
    mutable QRawFont m_contentRawFont;
    mutable std::array<quint32, 0x5f> m_contentGlyphs{}; // none when the font lacks one
    mutable qreal m_contentHeight = 0;
    mutable qreal m_contentAscent = 0;
    mutable bool m_hasContentMeasures = false;
};

} // namespace zembo
