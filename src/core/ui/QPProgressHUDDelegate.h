#pragma once

namespace zembo {

class QPProgressHUD;

// What a progress overlay tells its owner. Every operation is optional.
class QPProgressHUDDelegate
{
public:
    virtual ~QPProgressHUDDelegate() = default;

    // A hide has finished. The default passes on to the short form, so a delegate that
    // implements this form never receives hudWasHidden().
    virtual void hudWasHidden(QPProgressHUD *hud)
    {
        static_cast<void>(hud);
        hudWasHidden();
    }
    virtual void hudWasHidden() {}
    // The user tapped Cancel; the overlay itself stays visible.
    virtual void hudGotCancelled(QPProgressHUD *hud) { static_cast<void>(hud); }
};

} // namespace zembo
