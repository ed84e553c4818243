#include "app/LaunchArguments.h"

#include <QDir>
#include <QRegularExpression>

namespace zembo {

QList<QUrl> LaunchArguments::urls(const QStringList &arguments, const QString &workingDirectory)
{
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QList<QUrl> result;
    bool options = true;
    for (const QString &argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (argument.isEmpty() || (options && argument.startsWith(u'-')))
            continue;
        if (schemePrefix.match(argument).hasMatch()) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) {
                result.append(url);
                continue;
            }
        }
        result.append(
            QUrl::fromLocalFile(QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(argument))));
    }
    return result;
}

} // namespace zembo
