#include "app/LaunchArguments.h"

#include "core/helpers/URLOperations.h"

#include <QRegularExpression>

namespace zembo {

namespace {

// The path with "." and ".." components and repeated slashes resolved lexically, as bytes.
QByteArray cleanPath(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return '/' + parts.join('/');
}

} // namespace

QList<QUrl> LaunchArguments::urls(const QList<QByteArray> &arguments, const QByteArray &workingDirectory)
{
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QList<QUrl> result;
    bool options = true;
    for (const QByteArray &argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (argument.isEmpty() || (options && argument.startsWith('-')))
            continue;
        const QString text = QString::fromUtf8(argument);
        if (schemePrefix.match(text).hasMatch()) {
            const QUrl url = argument.isValidUtf8() ? QUrl(text, QUrl::StrictMode)
                                                    : QUrl::fromEncoded(argument, QUrl::TolerantMode);
            if (url.isValid()) {
                result.append(url);
                continue;
            }
        }
        const QByteArray absolute = argument.startsWith('/') ? argument : workingDirectory + '/' + argument;
        result.append(URLOperations::fileURLWithPathBytes(cleanPath(absolute)));
    }
    return result;
}

QList<QUrl> LaunchArguments::urls(const QStringList &arguments, const QString &workingDirectory)
{
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.append(argument.toUtf8());
    return urls(bytes, workingDirectory.toUtf8());
}

QList<QByteArray> LaunchArguments::fromArgv(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

} // namespace zembo
