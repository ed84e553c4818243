#include "viewers/web/DocuViewRequestGuard.h"

namespace zembo {

bool DocuViewRequestGuard::isLocalScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob") || scheme == QLatin1String("about");
}

bool DocuViewRequestGuard::userActedRecently() const
{
    return m_userAction.isValid() && m_userAction.elapsed() < 1000;
}

void DocuViewRequestGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!m_local || isLocalScheme(info.requestUrl().scheme()))
        return;
    const bool clicked = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                         info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeLink &&
                         userActedRecently();
    if (!clicked)
        info.block(true);
}

} // namespace zembo
