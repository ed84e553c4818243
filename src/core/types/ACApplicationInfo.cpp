/*
 * Turns a parsed desktop entry into an application record and supplies its pictures and sort
 * order. The constructor reads the text keys at once and settles only the paths of the icons; the
 * pictures are decoded on request and kept in the record. The small icon may be made from the
 * large one, so asking for it can load both.
 */
#include "core/types/ACApplicationInfo.h"

#include "core/types/DesktopFile.h"
#include "core/types/IconThemeLookup.h"
#include "core/types/Manipulation.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/RegularFile.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

namespace zembo {

namespace {

const QString kDesktopEntry = QStringLiteral("Desktop Entry");

// The program named by an Exec line: its first word, quotes removed.
QString programOf(const QString &commandLine)
{
    // A quoted program may hold blanks: "/opt/My App/run" %f gives /opt/My App/run. Without a
    // closing quote the rest of the line is taken; without an opening one the first space ends the
    // name.
    const QString line = commandLine.trimmed();
    if (line.startsWith(u'"')) {
        const qsizetype end = line.indexOf(u'"', 1);
        return end > 0 ? line.mid(1, end - 1) : line.mid(1);
    }
    return line.section(u' ', 0, 0);
}

QImage loadIcon(const QString &path, int points)
{
    if (path.isEmpty())
        return {};
    // Never waits on a FIFO or device put in the icon's place.
    QFile file;
    if (!RegularFile::open(file, path, RegularFile::Links::Follow))
        return {};
    // The suffix serves as the format hint, in lower case so that PNG and png are treated alike.
    QImageReader reader(&file, QFileInfo(path).suffix().toLower().toLatin1());
    const double scale = ScreenScale::mainScreenScale();
    // Scalable pictures are drawn at the size they are shown at.
    if (reader.format() == "svg" || reader.format() == "svgz")
        reader.setScaledSize(QSize(points, points) * scale);
    QImage image = reader.read();
    // At scale 2 a 60-point icon is drawn 120 pixels high; marking it with ratio 2 brings its
    // logical height back to 60. Raster pictures keep their stored pixel size.
    if (!image.isNull() && reader.format().startsWith("svg"))
        image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

ACApplicationInfo::ACApplicationInfo(const QString &desktopFileId, const QString &desktopFilePath,
                                     const DesktopFile &entry, int appType)
    : m_bundleIdentifier(desktopFileId), m_bundleName(entry.value(kDesktopEntry, QStringLiteral("Name"))),
      m_version(entry.value(kDesktopEntry, QStringLiteral("X-AppVersion"))), m_path(desktopFilePath),
      m_appType(appType), m_hasInfo(true), m_commandLine(entry.value(kDesktopEntry, QStringLiteral("Exec"))),
      m_mimeTypes(entry.valueList(kDesktopEntry, QStringLiteral("MimeType")))
{
    // The match is exact, so a missing key or "True" counts as false.
    m_runsInTerminal = entry.value(kDesktopEntry, QStringLiteral("Terminal")) == QLatin1String("true");
    m_executable = programOf(m_commandLine);
    m_shortVersion = m_version;
    m_displayName = entry.localizedValue(kDesktopEntry, QStringLiteral("Name"), QLocale().name());
    if (m_displayName.isEmpty())
        m_displayName = m_bundleName;
    // Last resort for an entry without a name: /x/org.example.Viewer.desktop is shown as
    // org.example.Viewer.
    if (m_displayName.isEmpty())
        m_displayName = QFileInfo(m_path).completeBaseName();

    // Icon: a file named by its path, or a name looked up in the icon themes. A small
    // picture of its own is used when a theme has one; else the large one is shrunk.
    const QString icon = entry.value(kDesktopEntry, QStringLiteral("Icon"));
    if (QFileInfo(icon).isAbsolute()) {
        // No small path is set for an icon given as a file, so smallIcon() scales the large
        // picture instead.
        if (QFileInfo(icon).isFile())
            m_iconPath = icon;
    } else if (!icon.isEmpty() && !icon.contains(u'/')) {
        m_iconPath = IconThemeLookup::findIcon(icon, largeIconSize);
        m_smallIconPath = IconThemeLookup::findFixedIconUpTo(icon, 32);
    }
}

ACApplicationInfo::ACApplicationInfo(const QString &bundleIdentifier) : m_bundleIdentifier(bundleIdentifier)
{}

QImage ACApplicationInfo::icon()
{
    // A null picture doubles as the "not loaded yet" mark.
    if (m_icon.isNull())
        m_icon = loadIcon(m_iconPath, largeIconSize);
    return m_icon;
}

QImage ACApplicationInfo::smallIcon()
{
    if (!m_smallIcon.isNull())
        return m_smallIcon;
    if (!m_smallIconPath.isEmpty()) {
        m_smallIcon = loadIcon(m_smallIconPath, smallIconSize);
    } else if (!m_iconPath.isEmpty()) {
        const QImage large = icon();
        // The logical height is what counts: a 120-pixel picture with ratio 2 is 60 points high
        // and is scaled by 29/60, not 29/120.
        if (!large.isNull())
            m_smallIcon =
                Manipulation::imageWithScale(large, smallIconSize / large.deviceIndependentSize().height());
    }
    return m_smallIcon;
}

QString ACApplicationInfo::description() const
{
    return QStringLiteral("AppInfo: %1 (%2)")
        .arg(m_hasInfo ? m_displayName : QStringLiteral("No Info"), m_bundleIdentifier);
}

bool ACApplicationInfo::compareApplicationDisplayNames(const ACApplicationInfo &a, const ACApplicationInfo &b,
                                                       bool ascending)
{
    // Building a collator is costly for a comparison run many times in a sort, so each thread
    // keeps its own.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int order = collator.compare(a.displayName(), b.displayName());
    // Equal names give false in both directions, as the strict ordering of a sort requires.
    return ascending ? order < 0 : order > 0;
}

} // namespace zembo
