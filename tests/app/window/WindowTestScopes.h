#pragma once

// What a main-window test changes of the process for its own run, set back when it ends so
// that the tests after it in the same program find the process as this one did.
#include "app/window/PreferencesScreen.h"
#include "places/PreferencesServices.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"

namespace zembo::test {

struct IdiomScope
{
    explicit IdiomScope(Idiom::Kind kind) : before(Idiom::current()) { Idiom::setCurrent(kind); }
    ~IdiomScope() { Idiom::setCurrent(before); }
    Idiom::Kind before;
};

// The preferences the run keeps (the navigation controller with its pages' state, and the
// services an application filled in, which may reach an application that is gone by now):
// none when the scope starts, none left when it ends. Made before the test's window, so that
// it ends after it.
struct PreferencesScreenScope
{
    PreferencesScreenScope() { drop(); }
    ~PreferencesScreenScope() { drop(); }
    static void drop()
    {
        delete PreferencesScreen::navigationController();
        PreferencesServices::shared() = PreferencesServices{};
    }
};

} // namespace zembo::test
