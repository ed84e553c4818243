/*
 * Picks the layout from the arguments or the screen size and keeps the current one in an atomic,
 * which is Phone until setCurrent() is called. choose() only answers; current() doesn't change
 * until the result is stored.
 */
#include "platform/ui/Idiom.h"

#include <atomic>

namespace zembo {

namespace {
std::atomic<int> g_current{Idiom::Phone};

int parseIdiom(const QString &value)
{
    if (value == QLatin1String("pad"))
        return Idiom::Pad;
    if (value == QLatin1String("phone"))
        return Idiom::Phone;
    return -1;
}
} // namespace

std::optional<Idiom::Kind> Idiom::asked(const QStringList &arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        int kind = -1;
        if (arg.startsWith(QLatin1String("--idiom=")))
            kind = parseIdiom(arg.mid(8));
        else if (arg == QLatin1String("--idiom") && i + 1 < arguments.size())
            kind = parseIdiom(arguments[i + 1]);
        // An unknown value doesn't end the search: --idiom tv --idiom=phone gives Phone.
        if (kind >= 0)
            return Kind(kind);
    }
    return std::nullopt;
}

Idiom::Kind Idiom::choose(const QStringList &arguments, QSize screenSize)
{
    if (const std::optional<Kind> kind = asked(arguments))
        return *kind;
    // 1024x768 gives Pad, while 768x1024 gives Phone because it is taller than wide.
    return screenSize.width() >= kPadMinimumWidth && screenSize.width() >= screenSize.height() ? Pad : Phone;
}

Idiom::Kind Idiom::current()
{
    return Kind(g_current.load());
}

void Idiom::setCurrent(Kind kind)
{
    g_current.store(kind);
}

} // namespace zembo
