#include "app/execution/PackageInstaller.h"

namespace zembo {

QString &PackageInstaller::dpkgPath()
{
    static QString path = QStringLiteral("/usr/bin/dpkg");
    return path;
}

QString &PackageInstaller::dpkgDebPath()
{
    static QString path = QStringLiteral("/usr/bin/dpkg-deb");
    return path;
}

std::optional<PackageInstaller::Package> PackageInstaller::packageFields(const QString &path)
{
    ProcessRunner::Options options;
    options.arguments = {dpkgDebPath(),
                         QStringLiteral("--field"),
                         QStringLiteral("--"),
                         path,
                         QStringLiteral("Package"),
                         QStringLiteral("Version"),
                         QStringLiteral("Architecture")};
    const ProcessRunner::Result run = ProcessRunner::run(options);
    if (!run.started || run.resultCode != 0)
        return std::nullopt;
    Package package;
    for (const QByteArray &line : run.output.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (key == "Package")
            package.name = value;
        else if (key == "Version")
            package.version = value;
        else if (key == "Architecture")
            package.architecture = value;
    }
    if (package.name.isEmpty())
        return std::nullopt;
    return package;
}

ProcessRunner::Options PackageInstaller::installCommand(const QString &path)
{
    ProcessRunner::Options options;
    options.arguments = {dpkgPath(),
                         QStringLiteral("-i"),
                         QStringLiteral("--force-confdef"),
                         QStringLiteral("--force-confold"),
                         QStringLiteral("--"),
                         path};
    options.extraEnvironment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    options.extraEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    return options;
}

} // namespace zembo
