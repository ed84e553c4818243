#pragma once

#include "core/types/UrlOrigin.h"

#include <QString>

class QWidget;

namespace zembo {

class ExecutionController;

// Registers the viewers that run a command in the command runner: the unarchiver
// (zembo-extract on the whole archive) and the package installer (after a question; when
// the program does not run as root, an alert that says installing needs root, and nothing else).
class CommandViewerRegistration
{
public:
    enum { kInstallQuestionTag = 11, kNeedsRootTag = 13 };

    static void registerCommandViewers();

    // The installer screen for a package file: when it appears it copies the package on a
    // worker, then asks and runs dpkg on the copy only on Install. A file that cannot be
    // copied or is no Debian package gets an alert that closes the screen.
    static ExecutionController *installerFor(const QString &path, UrlOrigin origin, QWidget *parent);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static ExecutionController *installerFor(const QByteArray &path, UrlOrigin origin, QWidget *parent);
};

} // namespace zembo
