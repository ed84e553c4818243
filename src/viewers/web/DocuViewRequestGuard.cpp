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
    if (!m_local || isLocalScheme(info.requestUrl().scheme()))
        return;
    const bool clicked = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                         info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeLink &&
                         userActedRecently();
    if (!clicked)
        info.block(true);
}

} // namespace zembo
