#include "app/execution/CommandViewerRegistration.h"

#include "app/execution/ExecutionController.h"
#include "app/execution/ExecutionControllerDelegate.h"
#include "app/execution/PackageInstaller.h"
#include "core/archive/ZipUtilities.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/AlertPresenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace zembo {

namespace {

// Passes Done on to the browser tab that opened the runner; lives as long as the screen.
class HostDirectoryDelegate : public QObject, public ExecutionControllerDelegate
{
public:
    HostDirectoryDelegate(ViewerHost *host, QObject *parent) : QObject(parent), m_host(host) {}
    void directoryUpdated() override
    {
        if (m_host)
            m_host->directoryUpdated();
    }

private:
    ViewerHost *m_host;
};

} // namespace

ExecutionController *CommandViewerRegistration::installerFor(const QString &path, UrlOrigin origin,
                                                             QWidget *parent)
{
    return installerFor(QFile::encodeName(path), origin, parent);
}

ExecutionController *CommandViewerRegistration::installerFor(const QByteArray &path, UrlOrigin origin,
                                                             QWidget *parent)
{
    // What is asked about and installed is one copy, made now; a file put at the path later
    // is never installed.
    QString error;
    int errorNumber = 0;
    std::unique_ptr<PackageCopy> copy = PackageCopy::make(path, &error, &errorNumber);
    if (!copy) {
        ZLOG("The package %s could not be copied: %s", path.constData(), qUtf8Printable(error));
        // A full temporary folder is no fault of the file.
        const bool noSpace = errorNumber == ENOSPC || errorNumber == EDQUOT;
        const QString message =
            noSpace ? localizedString(
                          "There is not enough free space in the temporary folder %@ to copy the package.")
                          .replace(QStringLiteral("%@"), visibleName(QDir::tempPath()))
                    : localizedString("The file %@ could not be read.")
                          .replace(QStringLiteral("%@"),
                                   visibleName(QFileInfo(QFile::decodeName(path)).fileName()));
        AlertPresenter::shared().present(AlertRequest::error(message), parent, [](const AlertAnswer &) {});
        return nullptr;
    }
    const std::optional<PackageInstaller::Package> package = PackageInstaller::packageFields(copy->path());
    if (!package) {
        AlertPresenter::shared().present(
            AlertRequest::error(localizedString("This file is not a valid Debian package.")), parent,
            [](const AlertAnswer &) {});
        return nullptr;
    }
    AlertRequest request;
    request.tag = kInstallQuestionTag;
    request.message =
        localizedString("Install %@ %@ (%@)? Its installation scripts run with full privileges.");
    for (const QString &field : {package->name, package->version, package->architecture})
        request.message.replace(request.message.indexOf(QStringLiteral("%@")), 2, field);
    if (origin == UrlOrigin::Outside)
        request.message += u'\n' + localizedString("The file was handed over by another application.");
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("Install")};
    auto *runner = new ExecutionController(PackageInstaller::installCommand(copy->path()));
    runner->setTitle(localizedString("Installer"));
    runner->setConfirmation(request);
    // The copy goes when dpkg has finished with it, or with the screen.
    PackageCopy *kept = copy.release();
    kept->setParent(runner);
    QObject::connect(runner, &ExecutionController::finished, kept, &PackageCopy::remove);
    return runner;
}

void CommandViewerRegistration::registerCommandViewers()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.unarchiver"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             ProcessRunner::Options command;
             command.arguments = ZipUtilities::extractCommandForCompressedFile(
                 request.fileURL.isEmpty() ? QUrl::fromLocalFile(request.path) : request.fileURL);
             auto *screen = new ExecutionController(command);
             screen->setTitle(localizedString("Unarchiver"));
             screen->setDelegate(new HostDirectoryDelegate(request.host, screen));
             return ViewerPresentation{screen, ViewerPresentation::Wrap::NavigationController,
                                       ViewerLook::Archive};
         },
         true, true});
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.installer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             ExecutionController *runner = installerFor(request.pathBytes(), request.origin, nullptr);
             if (!runner)
                 return std::nullopt;
             runner->setDelegate(new HostDirectoryDelegate(request.host, runner));
             return ViewerPresentation{runner, ViewerPresentation::Wrap::NavigationController,
                                       ViewerLook::Archive};
         },
         true, true});
}

} // namespace zembo
