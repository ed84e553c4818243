/*
 * Turns the words of a command line into URLs to open, and separately checks its options. Two
 * walks treat the options alike: urls() goes through the arguments itself and skips options, while
 * forEachOption() visits the options alone for the help and unknown-option checks. Both stop
 * treating words as options at a lone "--" and both pass over the word after "--idiom", so a
 * change to one must be made in the other. Work is done on bytes, and the text overload of urls()
 * converts to UTF-8 and calls the byte one.
 */
#include "app/LaunchArguments.h"

#include "core/helpers/URLOperations.h"

#include <QRegularExpression>

namespace zembo {

namespace {

// The path with "." and ".." components and repeated slashes resolved lexically, as bytes.
QByteArray cleanPath(const QByteArray &path)
{
    // Splits at slashes and uses the list as a stack: "/home/u/../x//y" pushes home and u, drops
    // u, then pushes x and y, giving "/home/x/y". The file system is not asked, so a symbolic link
    // before ".." is not followed.
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // ".." at the root stays at the root, so "/../a" becomes "/a"; removeLast() must not
            // be called on an empty list.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    // The leading slash is put back here, so an empty list gives "/" and a trailing slash in the
    // input is lost.
    return '/' + parts.join('/');
}

// The options before a lone "--", with "--idiom"'s separate value left out; calls
// visit(option) for each and stops when it answers false. With takesValue, an option for which
// it answers true has its separate value left out too.
template <typename Visit, typename TakesValue>
void forEachOption(const QList<QByteArray> &arguments, Visit visit, TakesValue takesValue)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (argument == "--")
            return;
        // A word without a dash is a URL or path; the walk goes on, because options may also
        // follow it.
        if (!argument.startsWith('-'))
            continue;
        if (!visit(argument))
            return;
        // The value is skipped even when it begins with a dash, so it is not visited as an option.
        // With "--idiom" as the last word, the index just runs past the end and the loop finishes.
        if (argument == "--idiom" || takesValue(argument))
            ++i;
    }
}

// For callers with no toolkit options to consider: "--idiom" alone has a separate value.
template <typename Visit> void forEachOption(const QList<QByteArray> &arguments, Visit visit)
{
    forEachOption(arguments, visit, [](const QByteArray &) { return false; });
}

// Values are checked for "--idiom=" but not for "--link=": "--idiom=tv" is unknown, while
// "--link=" followed by anything passes. The bare "--idiom" passes whatever word comes after it.
bool isProgramOption(const QByteArray &option)
{
    return option == "--fullscreen" || option == "--version" || option == "--help" || option == "-h" ||
           option == "--idiom" || option == "--idiom=pad" || option == "--idiom=phone" ||
           option.startsWith("--link=");
}

// The toolkit's option named without its dashes ("-style" and "--style" alike), and whether a
// separate value follows it. Options given as "name=value" carry their value.
enum class ToolkitOption { None, Flag, WithValue };

// Sorts an option by whether the next word belongs to it: "-style" gives WithValue,
// "-style=Fusion" and "-reverse" give Flag, "-reverse=1" gives None.
ToolkitOption toolkitOption(const QByteArray &option)
{
    static const QList<QByteArray> withValue = {"platform",
                                                "platformpluginpath",
                                                "platformtheme",
                                                "plugin",
                                                "qwindowgeometry",
                                                "qwindowicon",
                                                "qwindowtitle",
                                                "session",
                                                "style",
                                                "stylesheet",
                                                "qmljsdebugger",
                                                "display",
                                                "geometry",
                                                "title",
                                                "icon",
                                                "name",
                                                "visual",
                                                "ncols",
                                                "cmap"};
    static const QList<QByteArray> flags = {"reverse", "widgetcount", "nograb",
                                            "dograb",  "sync",        "testability"};
    QByteArray name = option.mid(option.startsWith("--") ? 2 : 1);
    // A joined value leaves nothing to skip, hence Flag. Only names that take a value are accepted
    // in this form.
    if (const qsizetype equals = name.indexOf('='); equals > 0)
        return withValue.contains(name.left(equals)) ? ToolkitOption::Flag : ToolkitOption::None;
    if (withValue.contains(name))
        return ToolkitOption::WithValue;
    return flags.contains(name) ? ToolkitOption::Flag : ToolkitOption::None;
}

} // namespace

QList<QUrl> LaunchArguments::urls(const QList<QByteArray> &arguments, const QByteArray &workingDirectory)
{
    // At least two characters must stand before the colon, so "a:b" is a file path while "ftp:b"
    // is tried as a URL.
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QList<QUrl> result;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        // Only the first "--" ends the options; a second one is taken as the file name "--".
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && argument == "--idiom") {
            ++i;
            continue;
        }
        // An empty argument is dropped, as it would otherwise resolve to the working directory
        // itself.
        if (argument.isEmpty() || (options && argument.startsWith('-')))
            continue;
        const QString text = QString::fromUtf8(argument);
        if (schemePrefix.match(text).hasMatch()) {
            // Text that is valid UTF-8 is parsed strictly; other bytes go in undecoded, so that
            // they are not replaced by substitute characters. If no valid URL results, the
            // argument falls through and is treated as a path.
            const QUrl url = argument.isValidUtf8() ? QUrl(text, QUrl::StrictMode)
                                                    : QUrl::fromEncoded(argument, QUrl::TolerantMode);
            if (url.isValid()) {
                result.append(url);
                continue;
            }
        }
        // With the working directory "/home/u", "a/../b" becomes "/home/u/a/../b" and is then
        // cleaned to "/home/u/b".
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
    // Starts at 1 to leave out the program name; each QByteArray is a copy, so the list does not
    // depend on argv afterwards.
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

bool LaunchArguments::asksForHelp(const QList<QByteArray> &arguments)
{
    bool found = false;
    // Answering false ends the walk at the first match, which keeps a later option from setting
    // found back to false.
    forEachOption(arguments, [&found](const QByteArray &option) {
        found = option == "--help" || option == "-h";
        return !found;
    });
    return found;
}

QByteArray LaunchArguments::unknownOption(const QList<QByteArray> &arguments)
{
    QByteArray unknown;
    // The walk ends at the first unknown option, so that is the one reported: "--fullscreen --foo
    // --bar" gives "--foo".
    forEachOption(arguments, [&unknown](const QByteArray &option) {
        const bool known = isProgramOption(option);
        if (!known)
            unknown = option;
        return known;
    });
    return unknown;
}

QByteArray LaunchArguments::unknownOptionBesideToolkitOptions(const QList<QByteArray> &arguments)
{
    QByteArray unknown;
    forEachOption(
        arguments,
        [&unknown](const QByteArray &option) {
            const bool known = isProgramOption(option) || toolkitOption(option) != ToolkitOption::None;
            if (!known)
                unknown = option;
            return known;
        },
        [](const QByteArray &option) {
            // Tells the walk to skip the word after such an option: in "-title -x --foo", "-x" is
            // the title and "--foo" is reported.
            return !isProgramOption(option) && toolkitOption(option) == ToolkitOption::WithValue;
        });
    return unknown;
}

const char *LaunchArguments::usage()
{
    return "Usage: zembo [OPTION]... [URL | PATH]...\n"
           "A touch file manager. Opens each URL (zembo:, file:, ftp:, ftps:, http:, https:, ...) or\n"
           "path given, in the running Zembo when there is one.\n"
           "\n"
           "  --idiom=pad|phone  the layout: split view with a side bar, or one column\n"
           "                     (default: chosen from the screen's size)\n"
           "  --fullscreen       fill the whole screen\n"
           "  --link=dropbox     sign in to Dropbox and open its tab (also --link=box)\n"
           "  --version          print the version and exit\n"
           "  -h, --help         print this help and exit\n"
           "  --                 end of options: every later argument is a URL or path\n";
}

} // namespace zembo
