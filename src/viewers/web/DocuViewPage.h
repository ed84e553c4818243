#pragma once

#include <QWebEnginePage>

#include <functional>

namespace zembo {

// The viewer's page: navigation requests go to the screen's link rules; no pop-up windows,
// no file choosers, every permission request refused, certificate errors rejected.
class DocuViewPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using NavigationRule = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;

    DocuViewPage(QWebEngineProfile *profile, QObject *parent = nullptr);
    void setNavigationRule(NavigationRule rule) { m_rule = std::move(rule); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private:
    NavigationRule m_rule;
};

} // namespace zembo
