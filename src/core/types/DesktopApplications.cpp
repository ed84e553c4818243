/*
 * Finds the installed applications that suit a file and starts one of them with it. Lookup merges
 * the mimeapps.list files with the types the catalogue's entries declare, and yields ids the
 * catalogue knows. Starting goes the other way: the id is resolved to its record, the Exec line is
 * parsed into words, the words become an argument list, and that list is launched detached. An
 * empty argument list is the sign of failure between these steps. URLs for an external viewer take
 * a separate path and join the same launcher only when acting for another user.
 */
#include "core/types/DesktopApplications.h"

#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopFile.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zembo {

namespace {

// Deprecated codes are listed too, so that parseExec() accepts an old entry; commandForFile() then
// drops them.
bool isFieldCode(QChar code)
{
    return QStringView(u"fFuUdDnNickvm").contains(code);
}

} // namespace

DesktopApplications::DesktopApplications(const ACApplicationCache *catalogue) : m_catalogue(catalogue) {}

QStringList DesktopApplications::mimeappsLists()
{
    QStringList lists;
    for (const QString &dir : StandardFolders::configurationPaths())
        lists << dir + QStringLiteral("/mimeapps.list");
    // Configuration folders come before applications folders, and this order decides which list's
    // ids are added first for a type.
    for (const QString &dir : StandardFolders::applicationsPaths())
        lists << dir + QStringLiteral("/mimeapps.list");
    return lists;
}

QStringList DesktopApplications::applicationIdentifiersForFile(const QString &path) const
{
    if (!m_catalogue)
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // The order matters, as it ranks the result: the file's own type first, then its aliases, then
    // the more general types it descends from.
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();

    QList<DesktopFile> lists;
    {
        // The user's lists, read as the user.
        MobileUserScope asUser;
        for (const QString &file : mimeappsLists()) {
            // Without the user's identity no list is read; the result then rests on the MimeType
            // keys of the catalogue's entries alone.
            if (!asUser.isActive())
                break;
            if (std::optional<DesktopFile> list = DesktopFile::read(file))
                lists.append(*list);
        }
    }
    // Removals are gathered from all lists before any id is added, because add() consults the
    // finished set.
    QSet<QString> removed;
    for (const DesktopFile &list : lists) {
        for (const QString &t : types) {
            for (const QString &id : list.valueList(QStringLiteral("Removed Associations"), t))
                removed.insert(id);
        }
    }

    QStringList ids;
    // Keeps the first position of a repeated id and skips ids that are not installed. Defaults
    // pass false, so an explicit default stays even when the id is also listed as removed.
    auto add = [&](const QString &id, bool honourRemoved) {
        if (ids.contains(id) || (honourRemoved && removed.contains(id)))
            return;
        if (m_catalogue->appInfoForAppWithBundleIdentifier(id))
            ids << id;
    };
    // Type is the outer loop, so a closer type outranks a stronger kind of association: an
    // application that merely declares text/x-csrc comes before the default for text/plain.
    for (const QString &t : types) {
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Default Applications"), t))
                add(id, false);
        }
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Added Associations"), t))
                add(id, true);
        }
        for (ACApplicationInfo *info : m_catalogue->appInfoForAllApplications()) {
            if (info->mimeTypes().contains(t))
                add(info->bundleIdentifier(), true);
        }
    }
    return ids;
}

// Scans the line once, character by character, building one word at a time. A word is either
// literal text or a single field code; any mixture makes the whole line be refused rather than
// partly used.
std::optional<QList<DesktopApplications::ExecArgument>> DesktopApplications::parseExec(const QString &line,
                                                                                       QString *error)
{
    const auto refuse = [error](const QString &reason) -> std::optional<QList<ExecArgument>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QList<ExecArgument> words;
    ExecArgument word;
    // inWord tells an empty quoted argument ("") from a mere run of blanks; hasLiteral records
    // that the word holds text or quotes, even empty ones, and so cannot also be a field code.
    bool inWord = false, quoted = false, hasLiteral = false;
    const auto finish = [&]() -> bool {
        // Catches text that follows a code, as in %fx, where the code was accepted before the x
        // was seen.
        if (!word.fieldCode.isNull() && hasLiteral)
            return false;
        words << word;
        word = {};
        inWord = hasLiteral = false;
        return true;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // The backslash goes only before these four characters: "a\$b" gives a$b, while "a\nb"
            // keeps its backslash.
            if (c == u'\\' && i + 1 < line.size() && QStringView(u"\"`$\\").contains(line[i + 1])) {
                word.text += line[++i];
            } else if (c == u'"') {
                quoted = false;
            } else if (c == u'%') {
                if (i + 1 < line.size() && line[i + 1] == u'%') {
                    word.text += u'%';
                    ++i;
                } else {
                    return refuse(QStringLiteral("a field code inside a quoted argument"));
                }
            } else {
                word.text += c;
            }
            hasLiteral = true;
            continue;
        }
        if (c == u'"') {
            // A quote need not start a word: ab"c d"e becomes the one argument abc de.
            quoted = inWord = hasLiteral = true;
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord && !finish())
                return refuse(QStringLiteral("a field code inside a longer argument"));
        } else if (c == u'%') {
            if (i + 1 == line.size())
                return refuse(QStringLiteral("a lone \"%\""));
            const QChar code = line[++i];
            inWord = true;
            if (code == u'%') {
                word.text += u'%';
                hasLiteral = true;
            } else if (!isFieldCode(code)) {
                // Only the %1 is replaced, so the first percent sign stays and the code z is
                // reported as %z.
                return refuse(QStringLiteral("the unknown field code %%1").arg(code));
            } else if (!word.fieldCode.isNull() || hasLiteral) {
                // Catches a code after text or after another code: --file=%f and %f%u both end
                // here.
                return refuse(QStringLiteral("a field code inside a longer argument"));
            } else {
                word.fieldCode = code;
            }
        } else {
            word.text += c;
            inWord = hasLiteral = true;
        }
    }
    if (quoted)
        return refuse(QStringLiteral("an unterminated quote"));
    if (inWord && !finish())
        return refuse(QStringLiteral("a field code inside a longer argument"));
    // The first word becomes the program to run, so a field code there would execute the file
    // itself or some other expanded value.
    if (words.isEmpty() || !words.first().fieldCode.isNull())
        return refuse(QStringLiteral("no program"));
    return words;
}

QStringList DesktopApplications::commandForFile(const ACApplicationInfo &application, const QString &path)
{
    QString error;
    const std::optional<QList<ExecArgument>> words = parseExec(application.commandLine(), &error);
    if (!words) {
        ZLOG("Desktop entry %s not started: its Exec line holds %s", qUtf8Printable(application.path()),
             qUtf8Printable(error));
        return {};
    }
    QStringList argv;
    if (application.runsInTerminal()) {
        // The terminal and its option go in front, so the application's own words follow as the
        // command to run: xterm -e viewer /tmp/a.txt.
        argv = terminalCommand();
        if (argv.isEmpty()) {
            ZLOG("Desktop entry %s not started: it needs a terminal and none is installed",
                 qUtf8Printable(application.path()));
            return {};
        }
    }
    for (const ExecArgument &word : *words) {
        // Literal words carry a null code and land in case 0, which keeps empty arguments too.
        switch (word.fieldCode.unicode()) {
        case 0:
            argv << word.text;
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
            // The path is appended as one element, so /tmp/a b.txt stays a single argument with no
            // quoting. The list forms F and U also receive just this one file.
            argv << path;
            break;
        case 'i':
            // This code yields two arguments or none; a bare --icon would swallow the next
            // argument as its value.
            if (!application.iconPath().isEmpty())
                argv << QStringLiteral("--icon") << application.iconPath();
            break;
        case 'c':
            argv << application.displayName();
            break;
        case 'k':
            argv << application.path();
            break;
        default: // deprecated codes expand to nothing
            break;
        }
    }
    return argv;
}

QStringList DesktopApplications::terminalCommand()
{
    // Debian's alternative first, then the usual emulators with the option each takes.
    static const std::pair<const char *, const char *> known[] = {
        {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
        {"xfce4-terminal", "-x"},      {"mate-terminal", "-x"},  {"lxterminal", "-e"},
        {"alacritty", "-e"},           {"xterm", "-e"},
    };
    // Table order is the preference. The full path found is returned, together with the option
    // that matches that emulator.
    for (const auto &[name, option] : known) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!program.isEmpty())
            return {program, QString::fromLatin1(option)};
    }
    return {};
}

bool DesktopApplications::openFileWithApplication(const QString &path, const QString &bundleIdentifier) const
{
    const ACApplicationInfo *info =
        m_catalogue ? m_catalogue->appInfoForAppWithBundleIdentifier(bundleIdentifier) : nullptr;
    if (!info)
        return false;
    // An unusable Exec line or a missing terminal gives an empty list, which startDetached() turns
    // into false.
    return startDetached(commandForFile(*info, path));
}

bool DesktopApplications::startDetached(const QStringList &arguments)
{
    // The emptiness test must come first, since first() needs at least one element.
    return !arguments.isEmpty() &&
           ProcessIdentity::startDetachedAsMobileUser(arguments.first(), arguments.mid(1));
}

QUrl DesktopApplications::externalViewerURL(const QString &scheme, const QString &path)
{
    const QString text =
        scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    // The text is already encoded, so strict parsing is right; a malformed scheme gives an invalid
    // URL, which openExternalViewerURL() refuses.
    return QUrl(text, QUrl::StrictMode);
}

bool DesktopApplications::openExternalViewerURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // As root for another account the desktop's opener runs as that account, like every
    // application started for the user.
    if (ProcessIdentity::current().actsForOtherUser())
        return startDetached({QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)});
    return QDesktopServices::openUrl(url);
}

} // namespace zembo
