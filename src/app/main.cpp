#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/Application.h"
#include "app/LaunchArguments.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/sidebar/PadSideBar.h"
#include "app/window/FileViewController.h"
#include "core/local/LocalWorkers.h"
#include "viewers/pdf/PDFLoadProbe.h"

#include "platform/device/TweakLoader.h"
#include "platform/foundation/LocalTimeZone.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessLimits.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/FittedFont.h"

#include <QDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// An unknown option ends the start with the usage on standard error and status 2.
int refuseOption(const QByteArray &option)
{
    std::fprintf(stderr, "zembo: unknown option %s\n%s", option.constData(), zembo::LaunchArguments::usage());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    {
        // Answered before anything starts, without a display.
        const QList<QByteArray> arguments = zembo::LaunchArguments::fromArgv(argc, argv);
        if (zembo::LaunchArguments::asksForHelp(arguments)) {
            std::fputs(zembo::LaunchArguments::usage(), stdout);
            return 0;
        }
        for (const QByteArray &argument : arguments) {
            if (argument == "--")
                break;
            if (argument == "--version") {
                std::printf("Zembo %s\n", ZEMBO_VERSION);
                return 0;
            }
        }
        // A mistyped option is answered before the toolkit looks for a display.
        const QByteArray unknown = zembo::LaunchArguments::unknownOptionBesideToolkitOptions(arguments);
        if (!unknown.isEmpty())
            return refuseOption(unknown);
        // The PDF viewer's load probe starts beside everything below; a PDF document named
        // here is handed to it at once.
        zembo::PDFLoadProbe::startEarly(arguments);
    }
    zembo::LocalTimeZone::readOnce();
    zembo::raiseOpenFileLimit();
    zembo::TweakLoader(zembo::StandardFolders::tweaksPath()).loadAll();

    zembo::Application app(argc, argv);
    zembo::FittedFont::loadInBackground();
    // Qt has taken its own options ("-platform", "-style", ...) out of argv by now.
    const QByteArray unknown =
        zembo::LaunchArguments::unknownOption(zembo::LaunchArguments::fromArgv(argc, argv));
    if (!unknown.isEmpty())
        return refuseOption(unknown);
    // File names are taken as the bytes given (Qt's own options are gone from argv by now),
    // so a name that is not UTF-8 names its own file. A later start hands its URLs over
    // percent-encoded, which keeps those bytes too.
    QByteArray workingDirectory;
    if (char *cwd = ::getcwd(nullptr, 0)) {
        workingDirectory = cwd;
        std::free(cwd);
    }
    const QList<QUrl> urls =
        zembo::LaunchArguments::urls(zembo::LaunchArguments::fromArgv(argc, argv), workingDirectory);
    QStringList forwarded;
    for (const QUrl &url : urls)
        forwarded.append(url.toString(QUrl::FullyEncoded));
    // "--link=dropbox" or "--link=box" signs in to that service (here or in the running instance).
    QStringList links;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--link=", 7) == 0)
            links.append(QString::fromUtf8(argv[i]));
    forwarded.append(links);

    zembo::SingleInstance instance;
    if (instance.start(forwarded, QDir::currentPath()) == zembo::SingleInstance::Role::Forwarded)
        return 0;

    // SIGTERM and SIGINT end the program through the normal quit, which stores the
    // preferences.
    zembo::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &zembo::TerminationSignals::received, &app, [](int signalNumber) {
        ZLOG("Received signal %d, quitting", signalNumber);
        QCoreApplication::quit();
    });

    zembo::AppServices::install();
    zembo::FileViewController::registerComponents();
    zembo::PadSideBar::registerSideBar();
    int status = 0;
    {
        zembo::AppDelegate delegate;
        zembo::LaunchOptions options;
        options.urls = urls;
        if (delegate.applicationDidFinishLaunchingWithOptions(options))
            for (const QUrl &url : options.urls)
                delegate.applicationHandleOpenURL(url);
        for (const QString &link : std::as_const(links))
            delegate.linkCloudAccount(link.mid(7));

        QObject::connect(&instance, &zembo::SingleInstance::argumentsReceived, &delegate,
                         [&delegate](const QStringList &forwarded, const QString &directory) {
                             if (QWidget *window = delegate.window()) {
                                 window->raise();
                                 window->activateWindow();
                             }
                             for (const QUrl &url : zembo::LaunchArguments::urls(forwarded, directory))
                                 delegate.applicationHandleOpenURL(url);
                             for (const QString &argument : forwarded)
                                 if (argument.startsWith(QLatin1String("--link=")))
                                     delegate.linkCloudAccount(argument.mid(7));
                         });
        status = app.exec();
    }
    // The window and its stores are gone and have told their workers to stop; a delete
    // finishes the entry it is on before the program ends.
    zembo::LocalWorkers::waitForAll();
    return status;
}
