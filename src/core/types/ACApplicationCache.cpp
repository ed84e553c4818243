/*
 * Builds a catalogue of applications from the .desktop files below a list of folders. The
 * constructor does all the scanning: it filters the entries, sorts them by display name and
 * indexes them by identifier, and the lookups then only read those results. Callers reach a
 * catalogue through sharedCache(), which prefers an installed one over the default.
 */
#include "core/types/ACApplicationCache.h"

#include "core/types/DesktopApplications.h"
#include "core/types/DesktopFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/StandardFolders.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

namespace zembo {

namespace {

const QString kEntry = QStringLiteral("Desktop Entry");

// An entry that is an application the desktop would show or offer.
bool usable(const DesktopFile &entry, const QString &file)
{
    if (entry.value(kEntry, QStringLiteral("Type")) != QStringLiteral("Application"))
        return false;
    if (entry.value(kEntry, QStringLiteral("Hidden")) == QStringLiteral("true"))
        return false;
    QString error;
    const QString exec = entry.value(kEntry, QStringLiteral("Exec"));
    // Only whether the line parses matters here; an entry with no Exec passes this check.
    if (!exec.isEmpty() && !DesktopApplications::parseExec(exec, &error)) {
        ZLOG("Desktop entry %s refused: its Exec line holds %s", qUtf8Printable(file), qUtf8Printable(error));
        return false;
    }
    // A program for a terminal, with no terminal to run it in, would start unseen.
    if (entry.value(kEntry, QStringLiteral("Terminal")) == QLatin1String("true") &&
        DesktopApplications::terminalCommand().isEmpty())
        return false;
    // An absolute TryExec is tested as a file, while a bare program name is searched for in the
    // executable path.
    const QString tryExec = entry.value(kEntry, QStringLiteral("TryExec"));
    if (!tryExec.isEmpty()) {
        const bool found = QFileInfo(tryExec).isAbsolute()
                               ? QFileInfo(tryExec).isExecutable()
                               : !QStandardPaths::findExecutable(tryExec).isEmpty();
        if (!found)
            return false;
    }
    return true;
}

// Not owned: whoever installs a catalogue must keep it alive while it is in use.
std::atomic<ACApplicationCache *> g_installedCatalogue{nullptr};

} // namespace

ACApplicationCache *ACApplicationCache::sharedCache()
{
    // Checked first, so the default folders are not scanned while a catalogue is installed;
    // installing null brings the default back.
    if (ACApplicationCache *installed = g_installedCatalogue.load())
        return installed;
    static ACApplicationCache cache(StandardFolders::applicationsPaths(),
                                    StandardFolders::applicationsPath());
    return &cache;
}

void ACApplicationCache::setSharedCache(ACApplicationCache *catalogue)
{
    g_installedCatalogue.store(catalogue);
}

ACApplicationCache::ACApplicationCache(const QStringList &applicationFolders, const QString &userFolder)
    : m_applicationFolders(applicationFolders)
{
    // The folders of the mobile user are read as that user.
    MobileUserScope asUser;
    // Without the user's identity nothing is read and the catalogue stays empty.
    if (!asUser.isActive())
        return;
    QSet<QString> seen;
    for (const QString &folder : applicationFolders) {
        const QString root = QFileInfo(folder).absoluteFilePath();
        const int appType =
            (!userFolder.isEmpty() && root == QFileInfo(userFolder).absoluteFilePath()) ? 1 : 0;
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Directory iteration has no fixed order, so sorting decides which file wins an id:
        // "a-b.desktop" sorts before "a/b.desktop", and both give "a-b.desktop".
        files.sort();
        for (const QString &file : files) {
            // The desktop-file id: the path below the folder with "/" turned into "-".
            const QString id = file.mid(root.size() + 1).replace(u'/', u'-');
            if (seen.contains(id))
                continue;
            // Recorded before the entry is read, so a hidden or unusable file still masks the same
            // id in later folders.
            seen.insert(id);
            const std::optional<DesktopFile> entry = DesktopFile::read(file);
            if (!entry || !usable(*entry, file))
                continue;
            m_appInformationArray.push_back(std::make_unique<ACApplicationInfo>(id, file, *entry, appType));
        }
    }
    // Stable, so entries that compare equal keep their folder and path order.
    std::stable_sort(m_appInformationArray.begin(), m_appInformationArray.end(),
                     [](const auto &a, const auto &b) {
                         return ACApplicationInfo::compareApplicationDisplayNames(*a, *b, true);
                     });
    // Runs after the sort, so the first in display order wins a repeated identifier. The map holds
    // plain pointers to objects the array owns.
    for (const auto &info : m_appInformationArray) {
        if (!m_byIdentifier.contains(info->bundleIdentifier()))
            m_byIdentifier.insert(info->bundleIdentifier(), info.get());
    }
}

ACApplicationInfo *
ACApplicationCache::appInfoForAppWithBundleIdentifier(const QString &bundleIdentifier) const
{
    return m_byIdentifier.value(bundleIdentifier, nullptr);
}

// The returned pointers stay owned by the cache and must not outlive it.
std::vector<ACApplicationInfo *> ACApplicationCache::appInfoForAllApplications() const
{
    std::vector<ACApplicationInfo *> all;
    all.reserve(m_appInformationArray.size());
    for (const auto &info : m_appInformationArray)
        all.push_back(info.get());
    return all;
}

} // namespace zembo
