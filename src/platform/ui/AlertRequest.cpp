/*
 * Derives the button order and the index of each kind of button from the style and from which
 * titles are empty. Nothing is cached, so changing a title or the style afterwards shifts the
 * indexes.
 */
#include "platform/ui/AlertRequest.h"

#include <QCoreApplication>

namespace zembo {

QStringList AlertRequest::buttonTitles() const
{
    QStringList titles;
    if (style == Style::Alert) {
        if (!cancelButtonTitle.isEmpty())
            titles << cancelButtonTitle;
        if (!destructiveButtonTitle.isEmpty())
            titles << destructiveButtonTitle;
        titles << otherButtonTitles;
    } else {
        if (!destructiveButtonTitle.isEmpty())
            titles << destructiveButtonTitle;
        titles << otherButtonTitles;
        if (!cancelButtonTitle.isEmpty())
            titles << cancelButtonTitle;
    }
    return titles;
}

int AlertRequest::cancelButtonIndex() const
{
    if (cancelButtonTitle.isEmpty())
        return -1;
    // A sheet puts cancel last: with a destructive button and two others there are four titles, so
    // cancel is 3.
    return style == Style::Alert ? 0 : int(buttonTitles().size()) - 1;
}

int AlertRequest::destructiveButtonIndex() const
{
    if (destructiveButtonTitle.isEmpty())
        return -1;
    return style == Style::Alert && !cancelButtonTitle.isEmpty() ? 1 : 0;
}

int AlertRequest::firstOtherButtonIndex() const
{
    if (otherButtonTitles.isEmpty())
        return -1;
    // Counts the buttons shown before the others: with both cancel and destructive present, an
    // alert gives 2 but a sheet gives 1, its cancel coming last.
    int index = destructiveButtonTitle.isEmpty() ? 0 : 1;
    if (style == Style::Alert && !cancelButtonTitle.isEmpty())
        ++index;
    return index;
}

int AlertRequest::indexOfButton(const QString &title) const
{
    // Matches the whole title, case included; the first of equal titles wins, and an unknown one
    // gives -1.
    return int(buttonTitles().indexOf(title));
}

AlertRequest AlertRequest::error(const QString &message, int tag)
{
    AlertRequest r;
    r.tag = tag;
    r.title = QCoreApplication::translate("Alert", "Error");
    r.message = message;
    r.cancelButtonTitle = QCoreApplication::translate("Alert", "Close");
    return r;
}

} // namespace zembo
