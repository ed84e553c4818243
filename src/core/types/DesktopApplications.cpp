#include "core/types/DesktopApplications.h"

#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopFile.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace zembo {

namespace {

// The mimeapps.list files, most important first.
QStringList mimeappsLists()
{
    QStringList lists;
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        lists << dir + QStringLiteral("/mimeapps.list");
    return lists;
}

// Splits an Exec line into words: double quotes group, and inside them a backslash
// escapes the next character.
QStringList splitExec(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < line.size())
                word += line[++i];
            else if (c == u'"')
                quoted = false;
            else
                word += c;
        } else if (c == u'"') {
            quoted = inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

} // namespace

DesktopApplications::DesktopApplications(const ACApplicationCache *catalogue) : m_catalogue(catalogue) {}

QStringList DesktopApplications::applicationIdentifiersForFile(const QString &path) const
{
    if (!m_catalogue)
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();

    QList<DesktopFile> lists;
    for (const QString &file : mimeappsLists()) {
        if (std::optional<DesktopFile> list = DesktopFile::read(file))
            lists.append(*list);
    }
    QSet<QString> removed;
    for (const DesktopFile &list : lists) {
        for (const QString &t : types) {
            for (const QString &id : list.valueList(QStringLiteral("Removed Associations"), t))
                removed.insert(id);
        }
    }

    QStringList ids;
    auto add = [&](const QString &id, bool honourRemoved) {
        if (ids.contains(id) || (honourRemoved && removed.contains(id)))
            return;
        if (m_catalogue->appInfoForAppWithBundleIdentifier(id))
            ids << id;
    };
    for (const QString &t : types) {
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Default Applications"), t))
                add(id, false);
        }
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Added Associations"), t))
                add(id, true);
        }
        for (ACApplicationInfo *info : m_catalogue->appInfoForAllApplications()) {
            if (info->mimeTypes().contains(t))
                add(info->bundleIdentifier(), true);
        }
    }
    return ids;
}

QStringList DesktopApplications::commandForFile(const ACApplicationInfo &application, const QString &path)
{
    QStringList argv;
    const QStringList words = splitExec(application.commandLine());
    for (const QString &word : words) {
        if (word == u"%f" || word == u"%F" || word == u"%u" || word == u"%U") {
            argv << path;
            continue;
        }
        if (word == u"%i") {
            if (!application.iconPath().isEmpty())
                argv << QStringLiteral("--icon") << application.iconPath();
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != u'%' || i + 1 == word.size()) {
                expanded += word[i];
                continue;
            }
            const QChar code = word[++i];
            if (code == u'%')
                expanded += u'%';
            else if (code == u'c')
                expanded += application.displayName();
            else if (code == u'k')
                expanded += application.path();
            else if (code == u'f' || code == u'u')
                expanded += path;
        }
        if (!expanded.isEmpty() || !word.startsWith(u'%'))
            argv << expanded;
    }
    return argv;
}

bool DesktopApplications::openFileWithApplication(const QString &path, const QString &bundleIdentifier) const
{
    const ACApplicationInfo *info =
        m_catalogue ? m_catalogue->appInfoForAppWithBundleIdentifier(bundleIdentifier) : nullptr;
    if (!info)
        return false;
    QStringList argv = commandForFile(*info, path);
    if (argv.isEmpty())
        return false;
    const QString program = argv.takeFirst();
    return QProcess::startDetached(program, argv);
}

QUrl DesktopApplications::externalViewerURL(const QString &scheme, const QString &path)
{
    const QString text =
        scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return QUrl(text, QUrl::StrictMode);
}

bool DesktopApplications::openExternalViewerURL(const QUrl &url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace zembo
