#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zembo {

// The URLs named on a command line. Options ("--idiom=pad", "--idiom pad", "--fullscreen") are
// skipped; a lone "--" ends the options. An argument with a URL scheme of two or more characters
// ("zembo:///tmp", "file:///a", "db-abc://1/connect") is taken as a URL; anything else is a
// file path, relative to the working directory of the start that named it.
class LaunchArguments
{
public:
    // Arguments as the bytes the program was given: a file name that is not UTF-8 names
    // its own file (its URL keeps the bytes, see URLOperations::fileURLWithPathBytes).
    static QList<QUrl> urls(const QList<QByteArray> &arguments, const QByteArray &workingDirectory);
    // The same for arguments as text (UTF-8), such as the encoded URLs a later start hands over.
    static QList<QUrl> urls(const QStringList &arguments, const QString &workingDirectory);
    // The arguments after the program name, as bytes.
    static QList<QByteArray> fromArgv(int argc, char **argv);

    // "--help" or "-h" stands among the options.
    static bool asksForHelp(const QList<QByteArray> &arguments);
    // The first option the program does not know, or empty when there is none.
    static QByteArray unknownOption(const QList<QByteArray> &arguments);
    // The same before the application object has taken the toolkit's own options ("-platform
    // offscreen", "--style=Fusion", "-reverse", ...) out of the arguments: those, and the value
    // that follows one that takes a value, are passed over. Asked before a display is opened,
    // so that a mistyped option is answered without one.
    static QByteArray unknownOptionBesideToolkitOptions(const QList<QByteArray> &arguments);
    // What `zembo --help` prints.
    static const char *usage();
};

} // namespace zembo
