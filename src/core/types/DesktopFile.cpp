/*
 * Reads key files into groups of raw values and answers lookups on them. Parsing keeps values as
 * written and a separate list of keys in file order; escapes are resolved only when a value is
 * fetched. Lookups on an unknown group or key return empty results and add nothing.
 */
#include "core/types/DesktopFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Takes a backslash and its successor as a pair, so an escaped backslash followed by n stays a
// backslash and an n, not a newline. Unknown escapes and a trailing backslash are kept as they
// are.
QString unescape(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != u'\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            out += u'\\';
            out += next;
            break;
        }
    }
    return out;
}

} // namespace

std::optional<DesktopFile> DesktopFile::read(const QString &path)
{
    // Never blocks on a FIFO planted in an applications folder; only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    QFile file;
    // The check is made on the open descriptor, so the file examined is the very one read, even if
    // the path is replaced meanwhile. After a successful open the QFile closes the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Key files are small; a bound keeps a hostile file from costing memory.
    constexpr qint64 limit = 4 * 1024 * 1024;
    // A longer file is parsed up to the bound, so its last line may be cut.
    return parse(file.read(limit));
}

DesktopFile DesktopFile::parse(const QByteArray &text)
{
    DesktopFile result;
    QString group;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            // Registers the group even when no keys follow, so hasGroup() finds it; a repeated
            // header continues the earlier group.
            result.m_groups[group];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines with no key or no equals sign, and those before the first header.
        if (eq <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(eq).trimmed();
        auto &values = result.m_groups[group];
        if (values.contains(key))
            continue; // the first definition counts
        // Only the first equals sign splits: Exec=env A=1 app has the value env A=1 app.
        values.insert(key, line.mid(eq + 1).trimmed());
        result.m_keyOrder[group].append(key);
    }
    return result;
}

QStringList DesktopFile::keys(const QString &group) const
{
    return m_keyOrder.value(group);
}

QString DesktopFile::value(const QString &group, const QString &key) const
{
    const auto g = m_groups.constFind(group);
    if (g == m_groups.cend())
        return {};
    const auto v = g->constFind(key);
    return v == g->cend() ? QString() : unescape(*v);
}

QString DesktopFile::localizedValue(const QString &group, const QString &key, const QString &locale) const
{
    const auto g = m_groups.constFind(group);
    if (g == m_groups.cend())
        return {};
    // Drops encoding and modifier: de_AT.UTF-8 tries Key[de_AT], then Key[de]. An empty
    // translation counts as missing.
    QString lang = locale.section(u'.', 0, 0).section(u'@', 0, 0);
    for (const QString &candidate : {lang, lang.section(u'_', 0, 0)}) {
        if (candidate.isEmpty())
            continue;
        const auto v = g->constFind(key + u'[' + candidate + u']');
        if (v != g->cend() && !v->isEmpty())
            return unescape(*v);
    }
    return value(group, key);
}

QStringList DesktopFile::valueList(const QString &group, const QString &key, QChar separator) const
{
    QStringList items;
    // Empty and blank items vanish, so "a; ;b;" gives a and b.
    for (const QString &item : value(group, key).split(separator, Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

} // namespace zembo
