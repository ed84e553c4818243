#include "app/execution/CommandViewerRegistration.h"

#include "app/execution/ExecutionController.h"
#include "app/execution/ExecutionControllerDelegate.h"
#include "app/execution/PackageInstaller.h"
#include "core/archive/ZipUtilities.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/AlertPresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <memory>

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
    auto *runner = new ExecutionController(ProcessRunner::Options(), parent);
    runner->setTitle(localizedString("Installer"));
    // What is asked about and installed is one copy, made on a worker when the screen appears
    // (a large package on a slow medium takes a while); a file put at the path later is never
    // installed.
    runner->setPreparation(localizedString("Copying the package..."), [path, origin] {
        ExecutionController::Prepared result;
        QString error;
        int errorNumber = 0;
        auto copy =
            std::make_shared<std::unique_ptr<PackageCopy>>(PackageCopy::make(path, &error, &errorNumber));
        if (!*copy) {
            ZLOG("The package %s could not be copied: %s", path.constData(), qUtf8Printable(error));
            // A full temporary folder is no fault of the file.
            const bool noSpace = errorNumber == ENOSPC || errorNumber == EDQUOT;
            result.error =
                noSpace
                    ? localizedString(
                          "There is not enough free space in the temporary folder %@ to copy the package.")
                          .replace(QStringLiteral("%@"), visibleName(QDir::tempPath()))
                    : localizedString("The file %@ could not be read.")
                          .replace(QStringLiteral("%@"),
                                   visibleName(QFileInfo(QFile::decodeName(path)).fileName()));
            return result;
        }
        // The copy belongs to the screen, which lives on the main thread.
        (*copy)->moveToThread(QCoreApplication::instance()->thread());
        const std::optional<PackageInstaller::Package> package =
            PackageInstaller::packageFields((*copy)->path());
        if (!package) {
            result.error = localizedString("This file is not a valid Debian package.");
            return result;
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
        result.command = PackageInstaller::installCommand((*copy)->path());
        result.confirmation = request;
        // The copy goes when dpkg has finished with it, or with the screen (or with the result,
        // when the screen went first).
        result.adopt = [copy](ExecutionController *screen) {
            PackageCopy *kept = copy->release();
            kept->setParent(screen);
            QObject::connect(screen, &ExecutionController::finished, kept, &PackageCopy::remove);
        };
        return result;
    });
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
             // dpkg installs for the whole system: without root it could only fail after the
             // copy and the question. The user is told so before anything is done.
             if (!ProcessIdentity::current().runsAsRoot()) {
                 ZLOG("Installing %s refused: the program does not run as root",
                      request.pathBytes().constData());
                 AlertPresenter::shared().present(
                     AlertRequest::error(localizedString("Installing a package needs Zembo to run as root."),
                                         kNeedsRootTag),
                     dynamic_cast<QWidget *>(request.host), [](const AlertAnswer &) {});
                 return std::nullopt;
             }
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
