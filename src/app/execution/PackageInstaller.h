#pragma once

#include "platform/foundation/OwnedFolder.h"
#include "platform/foundation/ProcessRunner.h"

#include <QObject>
#include <QString>

#include <memory>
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

// The package file copied once into a new private folder of the process's own account under
// the temporary folder (see OwnedFolder): the question names this copy's fields and dpkg
// installs this copy, whatever is put at the original path meanwhile. The copy and its
// folder go with the object (or earlier, by remove()).
class PackageCopy : public QObject
{
    Q_OBJECT
public:
    // None, with the reason in *error, when the file is no regular file or cannot be copied.
    // The source is the path as the bytes the system sees (a name need not be UTF-8).
    // *errorNumber, when given, gets the system's error number of the failure (ENOSPC: the
    // temporary folder is full).
    static std::unique_ptr<PackageCopy> make(const QByteArray &source, QString *error = nullptr,
                                             int *errorNumber = nullptr);
    ~PackageCopy() override;

    QString path() const;
    void remove();

private:
    PackageCopy() = default;

    OwnedFolder m_folder;
    QByteArray m_name;
};

} // namespace zembo
