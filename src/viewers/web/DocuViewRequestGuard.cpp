#include "viewers/web/DocuViewRequestGuard.h"

#include "viewers/web/WebArchive.h"

namespace zembo {

bool DocuViewRequestGuard::isLocalScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob") || scheme == QLatin1String("about") ||
           scheme == QLatin1String(WebArchive::scheme);
}

void DocuViewRequestGuard::setArchive(std::shared_ptr<const WebArchive> archive)
{
    QMutexLocker lock(&m_archiveMutex);
    m_archive = std::move(archive);
}

bool DocuViewRequestGuard::userActedRecently() const
{
    return m_userAction.isValid() && m_userAction.elapsed() < 1000;
}

void DocuViewRequestGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    std::shared_ptr<const WebArchive> archive;
    {
        QMutexLocker lock(&m_archiveMutex);
        archive = m_archive;
    }
    if (archive && info.requestUrl().scheme() != QLatin1String(WebArchive::scheme)) {
        const QUrl saved = archive->archiveURL(info.requestUrl());
        if (!saved.isEmpty()) {
            info.redirect(saved);
            return;
        }
    }
    if (isLocalScheme(info.requestUrl().scheme()))
        return;
    // What a page from a file asks for, also while another page is on its way.
    const bool fromLocalPage = m_local || isLocalScheme(info.firstPartyUrl().scheme());
    if (!fromLocalPage)
        return;
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeLink) {
        QMutexLocker lock(&m_archiveMutex);
        if (!m_allowedNavigation.isEmpty() &&
            m_allowedNavigation == info.requestUrl().adjusted(QUrl::RemoveFragment)) {
            m_allowedNavigation.clear();
            // The page that loads now is the network's: its images and style sheets load.
            m_local = false;
            return;
        }
    }
    info.block(true);
}

void DocuViewRequestGuard::allowNavigationTo(const QUrl &url)
{
    QMutexLocker lock(&m_archiveMutex);
    m_allowedNavigation = url.adjusted(QUrl::RemoveFragment);
}

} // namespace zembo
