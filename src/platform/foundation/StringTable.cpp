/*
 * Holds one process-wide table from English to translated text behind a read-write lock. loadTable
 * fills a separate hash without the lock and hands it to setTable, so a lookup sees either the old
 * table or the new one, never a half-filled mix.
 */
#include "platform/foundation/StringTable.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PlistCodec.h"

#include <QFile>
#include <QReadWriteLock>

namespace zembo {

namespace {
QReadWriteLock g_lock;
QHash<QString, QString> g_table;
} // namespace

QString StringTable::localizedString(const QString &english)
{
    QReadLocker lock(&g_lock);
    const auto it = g_table.constFind(english);
    // The result is returned by value and built before the lock is released, so a later setTable
    // cannot invalidate it.
    return it == g_table.cend() ? english : *it;
}

void StringTable::setTable(const QHash<QString, QString> &table)
{
    QWriteLocker lock(&g_lock);
    g_table = table;
}

bool StringTable::loadTable(const QString &path)
{
    QString error;
    const auto root = PlistCodec::load(path, nullptr, &error);
    if (!root || !root->isDictionary()) {
        ZLOG("String table %s not loaded: %s", QFile::encodeName(path).constData(),
             root ? "not a dictionary" : error.toUtf8().constData());
        return false;
    }
    QHash<QString, QString> table;
    const PlistDictionary &dict = root->toDictionary();
    for (qsizetype i = 0; i < dict.count(); ++i) {
        // One value of another type rejects the whole file; the entries gathered so far are
        // dropped with the local hash.
        if (!dict.valueAt(i).isStringObject()) {
            ZLOG("String table %s not loaded: value of \"%s\" is no string",
                 QFile::encodeName(path).constData(), dict.keyAt(i).toUtf8().constData());
            return false;
        }
        table.insert(dict.keyAt(i), dict.valueAt(i).toString());
    }
    setTable(table);
    return true;
}

} // namespace zembo
