#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

// A question or message a store raises. The cancel button has index 0, the other buttons
// follow from 1 in order; the tag tells the store's answer handler which question it was.
struct StoreAlert
{
    int tag = 0;
    QString title;
    QString message;
    QString cancelButtonTitle;
    QStringList otherButtonTitles;
    QStringList textFieldValues; // filled by the presenter for alerts with text fields
};

} // namespace zembo
