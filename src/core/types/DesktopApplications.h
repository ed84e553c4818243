#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zembo {

class ACApplicationCache;
class ACApplicationInfo;

// The desktop's applications for a file: those associated with the file's MIME type by
// mimeapps.list (defaults, then added associations, without removed ones; the lists of the
// mobile user's folders, as that user) and by the MimeType lists of the desktop entries;
// and starting one of them with the file, from an argument list (never through a shell),
// as the mobile user.
class DesktopApplications
{
public:
    explicit DesktopApplications(const ACApplicationCache *catalogue);

    // One word of an Exec line: literal text, or a field code standing as a whole argument.
    struct ExecArgument
    {
        QString text;
        QChar fieldCode; // null for literal text
    };

    // Desktop-file ids of installed applications for the file, most preferred first.
    QStringList applicationIdentifiersForFile(const QString &path) const;
    // The mimeapps.list files of the mobile user, most important first.
    static QStringList mimeappsLists();

    // Splits an Exec line by the Desktop Entry rules: words separated by blanks, double
    // quotes group and inside them a backslash escapes '"', '`', '$' and '\'; "%%" is a
    // literal "%". A field code counts only as a whole, unquoted argument: one inside quotes
    // or inside a longer word, an unknown one or a lone "%" makes the line unusable
    // (nothing, with the reason in *error), since its expansion would hand a file name to
    // whatever reads that argument (a shell's script, say).
    static std::optional<QList<ExecArgument>> parseExec(const QString &line, QString *error = nullptr);
    // The argument list that starts the application with the file: its Exec line split
    // into words, field codes replaced (%f %F %u %U by the file, %c by the name, %k by the
    // entry's path, %i by "--icon" and the icon; deprecated ones dropped). Empty when the
    // entry has no usable Exec line.
    // An entry that asks for a terminal (Terminal=true) runs inside the desktop's terminal
    // emulator; empty when there is none.
    static QStringList commandForFile(const ACApplicationInfo &application, const QString &path);
    // The desktop's terminal emulator and its option that runs the command after it
    // ("x-terminal-emulator", "-e"), the first found on PATH; empty when none is installed.
    static QStringList terminalCommand();
    // Starts the application detached with the file; false when it is unknown or could not
    // start. When the process runs as root for another account the program runs as the
    // mobile user (ids, groups, HOME, DISPLAY and the session bus address of that user),
    // never as root.
    bool openFileWithApplication(const QString &path, const QString &bundleIdentifier) const;
    // Starts an argument list detached as described above.
    static bool startDetached(const QStringList &arguments);

    // The URL made with "%@://%@" from a scheme and a file path, the path percent-encoded.
    static QUrl externalViewerURL(const QString &scheme, const QString &path);
    // Hands the URL to the desktop (no shell involved); as root for another account through
    // xdg-open started as the mobile user.
    static bool openExternalViewerURL(const QUrl &url);

private:
    const ACApplicationCache *m_catalogue;
};

} // namespace zembo
