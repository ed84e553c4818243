#pragma once

#include "sharing/ServedPath.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

struct sqlite3;

namespace zembo {

// The properties WebDAV clients set with PROPPATCH, in SQLite (bound parameters only), keyed
// by the path beneath the served root, namespace and name; values are whole XML elements
// with their namespace declarations. Moved, copied and deleted with their resources, each
// in one transaction. Any thread.
class DeadPropertyStore
{
public:
    struct Property
    {
        QString ns;
        QString name;
        QByteArray xml;
        bool remove = false; // a change that removes the property
    };

    // The database file; empty keeps the properties in memory for the run.
    explicit DeadPropertyStore(const QString &file);
    ~DeadPropertyStore();
    DeadPropertyStore(const DeadPropertyStore &) = delete;
    DeadPropertyStore &operator=(const DeadPropertyStore &) = delete;

    QList<Property> properties(const ServedPath &path);
    // Sets and removes in their order, in one transaction; false (nothing changed) on a
    // database failure.
    bool apply(const ServedPath &path, const QList<Property> &changes);
    bool copyTree(const ServedPath &from, const ServedPath &to);
    bool moveTree(const ServedPath &from, const ServedPath &to);
    bool removeTree(const ServedPath &path);

private:
    bool exec(const char *sql);
    bool treeStatement(const char *sql, const ServedPath &a, const ServedPath *b);

    QMutex m_mutex;
    sqlite3 *m_db = nullptr;
};

} // namespace zembo
