#pragma once

#include <QString>

class QWidget;

namespace zembo {

// The alert for SQLite failures: "Error", "<message>: <SQLite's error text> (<code>)" and
// one "OK" button; nothing follows the answer. The error text is read on the database's
// thread by the caller and handed in.
void SQLite3ShowError(const QString &message, const QString &sqliteMessage, int code,
                      QWidget *parent = nullptr);

} // namespace zembo
