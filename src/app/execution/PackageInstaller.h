#pragma once

#include "platform/foundation/ProcessRunner.h"

#include <QString>

#include <optional>

namespace zembo {

// What the installer viewer needs: the package's fields from dpkg-deb and the dpkg command
// that installs it. The tools' paths are injectable (tests never run the real dpkg -i).
class PackageInstaller
{
public:
    struct Package
    {
        QString name;
        QString version;
        QString architecture;
    };

    static QString &dpkgPath();
    static QString &dpkgDebPath();

    // Package, Version and Architecture of the file; none when it is no Debian package.
    static std::optional<Package> packageFields(const QString &path);
    // "dpkg -i --force-confdef --force-confold -- PATH" without questions and a fixed PATH.
    static ProcessRunner::Options installCommand(const QString &path);
};

} // namespace zembo
