#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

namespace byteloom {

class BLRepresenter;
class BLRepresenterViewHandle;

// The working record of one view during one layout pass.
class BLRepresenterLayoutViewInfo
{
public:
    BLRepresenter *rep = nullptr;
    BLRepresenterViewHandle *view = nullptr;
    QPointF layoutPosition;
    QRectF frame;
    unsigned autoresizingMask = 0;
    float alpha = 1;
    bool hidden = false;

    // "<view : frame = (x:y w:h) layoutPosition = x:y alpha=a visible|hidden>"
    QString description() const;
};

} // namespace byteloom
