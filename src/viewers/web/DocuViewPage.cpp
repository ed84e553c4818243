/*
 * A web page that denies feature permissions, rejects faulty certificates and file system access,
 * and opens no windows or file choosers. Navigations are left to m_rule.
 */
#include "viewers/web/DocuViewPage.h"

#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>

namespace zembo {

DocuViewPage::DocuViewPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::certificateError, this,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
}

bool DocuViewPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // With no rule set every navigation is accepted, so the rule has to be in place before the
    // first load.
    return m_rule ? m_rule(url, type, isMainFrame) : true;
}

QWebEnginePage *DocuViewPage::createWindow(WebWindowType)
{
    // Null drops the request, so window.open() or a link with target "_blank" opens nothing.
    return nullptr;
}

QStringList DocuViewPage::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &)
{
    return {};
}

} // namespace zembo
