#pragma once

#include "core/types/ACApplicationInfo.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

namespace zembo {

// Read-only catalogue of the installed applications: the desktop entries of the XDG
// applications folders, read once, sorted by display name, looked up by desktop-file id.
class ACApplicationCache
{
public:
    // The one catalogue of the run, made on first call (thread-safe) from the XDG folders,
    // unless another one was installed.
    static ACApplicationCache *sharedCache();
    // Installs another catalogue (not owned); nullptr returns to the one of the XDG folders.
    static void setSharedCache(ACApplicationCache *catalogue);

    // A catalogue of the given applications folders, most important first; an entry id
    // found in an earlier folder hides the same id in later ones. userFolder names the
    // folder whose entries count as the user's own (appType 1).
    ACApplicationCache(const QStringList &applicationFolders, const QString &userFolder);
    ACApplicationCache(const ACApplicationCache &) = delete;
    ACApplicationCache &operator=(const ACApplicationCache &) = delete;

    // The first application, in display-name order, with that identifier.
    ACApplicationInfo *appInfoForAppWithBundleIdentifier(const QString &bundleIdentifier) const;
    // Every application, sorted by display name.
    std::vector<ACApplicationInfo *> appInfoForAllApplications() const;
    QStringList applicationFolders() const { return m_applicationFolders; }

private:
    QStringList m_applicationFolders;
    std::vector<std::unique_ptr<ACApplicationInfo>> m_appInformationArray;
    QHash<QString, ACApplicationInfo *> m_byIdentifier;
};

} // namespace zembo
