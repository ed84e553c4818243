#pragma once

#include <QString>

namespace zembo {

class ProgressOverlay;

// Receives the overlay's Cancel button.
class ProgressOverlayDelegate
{
public:
    virtual ~ProgressOverlayDelegate() = default;
    virtual void hudGotCancelled(ProgressOverlay *overlay) = 0;
};

// The part of the progress overlay a store drives: mode, details text, progress, an optional
// Cancel button reported to the delegate. The application supplies the real overlay through
// `StoreServices::makeOverlay`; a store never creates widgets itself.
class ProgressOverlay
{
public:
    enum Mode { Indeterminate = 0, Determinate = 1, CustomView = 2 };

    virtual ~ProgressOverlay() = default;
    virtual void setDelegate(ProgressOverlayDelegate *delegate) = 0;
    virtual void setMode(int mode) = 0;
    virtual void setDetailsLabelText(const QString &text) = 0;
    virtual void setProgress(float progress) = 0;
    virtual void setShowsCancelButton(bool shows) = 0;
    virtual void show(bool animated) = 0;
    virtual void hide(bool animated) = 0;
};

} // namespace zembo
