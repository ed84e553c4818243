/*
 * Turns a picture's resource name into a QImage, painting some pictures and loading the others
 * from disk. imageNamed looks in its cache and calls makeImage on a miss; makeImage strips the
 * name's suffix, tries the painted pictures, then the table of icon theme names, and last the
 * pictures folder of the bundle. Painted and theme pictures share one scale rule, 2 on a screen of
 * scale 2 or more and otherwise 1, and carry it as their device pixel ratio, so callers work in
 * logical sizes. A null image means that nothing was found.
 */
#include "app/browser/BrowserImages.h"

#include "core/types/IconThemeLookup.h"
#include "core/types/MimeTypes.h"
#include "core/types/ScreenScale.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace zembo {

namespace {

constexpr QRgb kTint = 0xff007aff;

// Gives the painters below a transparent picture of w by h logical units. Since the ratio is set
// before painting, their coordinates stay logical: canvas(29, 29) holds 58 by 58 pixels at scale
// 2, yet is painted as 29 by 29.
QImage canvas(int w, int h)
{
    const double scale = ScreenScale::mainScreenScale() >= 2 ? 2 : 1;
    QImage img(int(w * scale), int(h * scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    // A new QImage has uninitialized pixels, so the unpainted parts would show garbage without
    // this.
    img.fill(Qt::transparent);
    return img;
}

QImage checkMark(bool checked)
{
    QImage img = canvas(29, 29);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle runs from 2.5 to 26.5 of 29, which leaves its outline room inside the picture.
    const QRectF circle(2.5, 2.5, 24, 24);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(kTint));
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tick[] = {{8.5, 15}, {12.5, 19}, {20.5, 10.5}};
        p.drawPolyline(tick, 3);
    } else {
        p.setPen(QPen(QColor(199, 199, 204), 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }
    return img;
}

// The close badge of the tab overview's middle picture: a dark disc with a white rim and cross.
QImage closeBadge()
{
    QImage img = canvas(30, 30);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(40, 40, 40, 230));
    p.drawEllipse(QRectF(2, 2, 26, 26));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.5, 10.5), QPointF(19.5, 19.5));
    p.drawLine(QPointF(19.5, 10.5), QPointF(10.5, 19.5));
    return img;
}

QImage reloadArrow()
{
    QImage img = canvas(24, 40);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(150, 150, 150);
    p.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap));
    // The shaft ends at 30, inside the head that reaches from 24 to 37, so its round cap is
    // covered.
    p.drawLine(QPointF(12, 4), QPointF(12, 30));
    QPainterPath head;
    head.moveTo(3, 24);
    head.lineTo(12, 37);
    head.lineTo(21, 24);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    p.drawPath(head);
    return img;
}

// The tab item: a rounded square with the number of tabs in it.
QImage tabCounter(int count)
{
    QImage img = canvas(28, 28);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.8));
    p.drawRoundedRect(QRectF(5, 5, 18, 18), 3.5, 3.5);
    // Two open lines above and to the right of the square look like a second sheet behind it.
    p.drawLine(QPointF(9, 2.5), QPointF(23.5, 2.5));
    p.drawLine(QPointF(25.5, 4.5), QPointF(25.5, 19));
    QFont f;
    // Sized in pixels, not points, so the digits keep their proportion to the 18 by 18 square
    // whatever the font resolution.
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(5, 5, 18, 18), Qt::AlignCenter, QString::number(count));
    return img;
}

// A faint mark under an empty listing.
QImage backgroundLogo()
{
    QImage img = canvas(160, 160);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The fill is opaque; the faintness comes from the opacity effect that FileBrowserView puts on
    // its label.
    p.setBrush(QColor(60, 60, 60));
    QPainterPath folder;
    folder.moveTo(10, 40);
    folder.lineTo(60, 40);
    folder.lineTo(75, 55);
    folder.lineTo(150, 55);
    folder.lineTo(150, 140);
    folder.lineTo(10, 140);
    folder.closeSubpath();
    p.drawPath(folder);
    return img;
}

// Keys are names already stripped by makeImage, so "HomeButton_7.png" arrives as "HomeButton". An
// unlisted name gives an empty string, which sends makeImage to the bundle's pictures.
QString themeIconFor(const QString &base)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("WIFI"), QStringLiteral("network-wireless")},
        {QStringLiteral("HomeButton"), QStringLiteral("go-home")},
        {QStringLiteral("PreferencesButton"), QStringLiteral("configure")},
        {QStringLiteral("Bookmarks"), QStringLiteral("bookmarks")},
        {QStringLiteral("Bookmarks-FileServer"), QStringLiteral("network-server")},
        {QStringLiteral("Pack"), QStringLiteral("archive-insert")},
        {QStringLiteral("Email"), QStringLiteral("mail-send")},
        {QStringLiteral("BluetoothTransfer"), QStringLiteral("preferences-system-bluetooth")},
        {QStringLiteral("Clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("HexEditorWithoutLineNumbers"), QStringLiteral("view-list-text")},
        {QStringLiteral("HexEditorWithLineNumbers"), QStringLiteral("view-list-details")},
        {QStringLiteral("HexEditorInsertButton"), QStringLiteral("insert-text")},
        {QStringLiteral("HexEditorReplaceButton"), QStringLiteral("document-replace")},
        {QStringLiteral("ZoomOut"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("ZoomIn"), QStringLiteral("view-restore")},
    };
    return names.value(base);
}

// The first existing SVG wins, by root and then by category in the order listed: "go-home" at 22
// is tried as breeze/actions/22/go-home.svg under the first root. IconThemeLookup::findIcon is
// asked only when no root has the icon.
QImage themePicture(const QString &iconName, int size)
{
    QString file;
    // The project's icons come from Breeze, whatever theme the desktop has chosen.
    for (const QString &root : IconThemeLookup::iconRoots()) {
        for (const char *category : {"actions", "status", "devices", "places", "apps"}) {
            const QString candidate = QStringLiteral("%1/breeze/%2/%3/%4.svg")
                                          .arg(root, QLatin1String(category))
                                          .arg(size)
                                          .arg(iconName);
            if (QFileInfo::exists(candidate)) {
                file = candidate;
                break;
            }
        }
        // The break above leaves only the category loop; this one ends the search through the
        // roots.
        if (!file.isEmpty())
            break;
    }
    if (file.isEmpty())
        file = IconThemeLookup::findIcon(iconName, size);
    if (file.isEmpty())
        return {};
    const double scale = ScreenScale::mainScreenScale() >= 2 ? 2 : 1;
    QImage img = QIcon(file).pixmap(QSize(size, size), scale).toImage();
    img.setDevicePixelRatio(scale);
    return img;
}

// A picture rendered at build time into pictures/ of the program's folder ("Folder_7.png",
// "Bookmarks-Documents.png", ...), "@2x" on a double-density screen.
QImage bundlePicture(const QString &name)
{
    // Worked out at the first call and kept, so a bundle folder that appears later is not noticed.
    static const QString folder = [] {
        const QString bundle = MimeTypes::defaultBundleFolder();
        return bundle.isEmpty() ? QString() : bundle + QStringLiteral("/pictures/");
    }();
    if (folder.isEmpty())
        return {};
    QString base = name;
    // Only ".png" is cut here. The "_7" stays, because the files carry it in their names.
    base.remove(QRegularExpression(QStringLiteral("\\.png$")));
    // Plain file names only: a slash would lead out of the pictures folder or into a subfolder.
    if (base.isEmpty() || base.contains(u'/'))
        return {};
    if (ScreenScale::mainScreenScale() >= 2) {
        // The ratio is set by hand, so the double-size picture takes the same room as the plain
        // one. Without an "@2x" file the plain picture serves.
        QImage image(folder + base + QStringLiteral("@2x.png"), "png");
        if (!image.isNull()) {
            image.setDevicePixelRatio(2);
            return image;
        }
    }
    return QImage(folder + base + QStringLiteral(".png"), "png");
}

QImage makeImage(const QString &name)
{
    QString base = name;
    // "Selected_7.png", "Selected_7" and "Selected" all become "Selected".
    base.remove(QRegularExpression(QStringLiteral("(_7)?(\\.png)?$")));
    if (base == QLatin1String("Selected"))
        return checkMark(true);
    if (base == QLatin1String("Unselected"))
        return checkMark(false);
    if (base == QLatin1String("TabCloseButton") || base == QLatin1String("TabCloseButtonPressed"))
        return closeBadge();
    if (base == QLatin1String("ReloadArrow"))
        return reloadArrow();
    if (base == QLatin1String("TableBackgroundEmpty"))
        return backgroundLogo();
    // "Tab3" gives a counter showing 3. Digits are required, so other names that begin with "Tab"
    // pass on to the lookups below.
    static const QRegularExpression tab(QStringLiteral("^Tab(\\d+)$"));
    if (const auto m = tab.match(base); m.hasMatch())
        return tabCounter(m.captured(1).toInt());
    const QString themeName = themeIconFor(base);
    // The bundle gets the full name, not base, since its file names keep the suffix.
    return themeName.isEmpty() ? bundlePicture(name) : themePicture(themeName, 22);
}

} // namespace

// The key is the name as given, so "Selected" and "Selected_7.png" are two entries. Null images
// are kept too: a picture missing at the first request is not looked for again, and the scale
// found then stays.
QImage BrowserImages::imageNamed(const QString &name)
{
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, makeImage(name));
    return *it;
}

QIcon BrowserImages::iconNamed(const QString &name)
{
    const QImage img = imageNamed(name);
    return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

} // namespace zembo
