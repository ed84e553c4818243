#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zembo {

// One value of a result row as SQLite typed it. `kind` uses SQLite's type codes:
// 1 integer, 2 real, 3 text, 4 blob, 5 null.
struct SQLiteValue
{
    enum Kind { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

    // A cell shows at most this many characters of a text or bytes of a blob: results are
    // read with longer values cut to it (a value of any size costs no more than that).
    static constexpr int ShownLength = 1024;

    int type = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // text (as stored) or blob
    // The text or blob is longer than its bytes: only its first ShownLength characters or
    // bytes were read. Such a value is shown, never edited.
    bool cut = false;

    static SQLiteValue fromInteger(qint64 v);
    static SQLiteValue fromReal(double v);
    static SQLiteValue fromText(const QByteArray &utf8);
    // A text or blob as read, cut to ShownLength characters or bytes.
    static SQLiteValue shownPart(int type, const char *data, qsizetype size);

    // The kind the browser treats the value as: a text reading "NULL" counts as null.
    int kind() const;
    // Text that is not valid UTF-8 is shown with replacement characters and never edited.
    bool isValidText() const;
    // "%lld" for integers, "%1.1f" for reals, the text, the blob's bytes in hexadecimal
    // between angle brackets (groups of four bytes), "NULL" for null.
    QString displayText() const;
    // The text an editor starts with: the full value (reals as the shortest text that
    // reads back exactly).
    QString editText() const;
    bool operator==(const SQLiteValue &other) const;

    // Strict readings of typed text for a cell of a kind; none when the text is not a
    // whole number of that kind.
    static std::optional<qint64> parseInteger(const QString &text);
    static std::optional<double> parseReal(const QString &text);
    // The per-keystroke filter: integers take replacements holding one of "0123456789+-",
    // reals one of "0123456789.eE+-", text anything; other kinds nothing.
    static bool acceptsReplacement(int kind, const QString &replacement);
    // The shortest text that reads back as exactly the same double.
    static QString shortestRealText(double v);
};

} // namespace zembo
