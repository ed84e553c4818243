#pragma once

#include "core/types/UrlOrigin.h"

#include <QString>

class QWidget;

namespace zembo {

class ExecutionController;

// Registers the viewers that run a command in the command runner: the unarchiver
// (zembo-extract on the whole archive) and the package installer (after a question).
class CommandViewerRegistration
{
public:
    enum { kInstallQuestionTag = 11 };

    static void registerCommandViewers();

    // The installer screen for a package file: it asks first and runs dpkg only on Install.
    // None, after the invalid-package alert, for a file that is no Debian package.
    static ExecutionController *installerFor(const QString &path, UrlOrigin origin, QWidget *parent);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static ExecutionController *installerFor(const QByteArray &path, UrlOrigin origin, QWidget *parent);
};

} // namespace zembo
