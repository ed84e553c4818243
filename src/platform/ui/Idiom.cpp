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

Idiom::Kind Idiom::choose(const QStringList &arguments, int windowWidth)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        int kind = -1;
        if (arg.startsWith(QLatin1String("--idiom=")))
            kind = parseIdiom(arg.mid(8));
        else if (arg == QLatin1String("--idiom") && i + 1 < arguments.size())
            kind = parseIdiom(arguments[i + 1]);
        if (kind >= 0)
            return Kind(kind);
    }
    return windowWidth >= kPadMinimumWidth ? Pad : Phone;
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
