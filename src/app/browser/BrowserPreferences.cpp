/*
 * Keeps one replaceable function that delivers the preferences and calls it anew for each
 * current(), with the struct's defaults as fallback.
 */
#include "app/browser/BrowserPreferences.h"

namespace zembo {

namespace {
std::function<BrowserPreferences()> &source()
{
    static std::function<BrowserPreferences()> s;
    return s;
}
} // namespace

BrowserPreferences BrowserPreferences::current()
{
    return source() ? source()() : BrowserPreferences{};
}

void BrowserPreferences::setSource(std::function<BrowserPreferences()> s)
{
    source() = std::move(s);
}

} // namespace zembo
