#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zembo {

// The URLs named on a command line. Options ("--idiom=pad", "--fullscreen") are skipped; a
// lone "--" ends the options. An argument with a URL scheme of two or more characters
// ("zembo:///tmp", "file:///a", "db-abc://1/connect") is taken as a URL; anything else is a
// file path, relative to the working directory of the start that named it.
class LaunchArguments
{
public:
    static QList<QUrl> urls(const QStringList &arguments, const QString &workingDirectory);
};

} // namespace zembo
