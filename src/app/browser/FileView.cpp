/*
 * Paints a file row straight from stored fields, with positions worked out from the widget's size
 * on each paint. paintEvent() draws the icon and name in the main colour, then asks secondLine()
 * which of the info and folder parts follow in the secondary colour. The text helpers turn raw
 * values into what is drawn, and the pad flag, shared by the views of the process, changes both
 * the choice of parts and the folder's column.
 */
#include "app/browser/FileView.h"

#include "core/helpers/NumberTypes.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/FittedFont.h"
#include "platform/ui/Idiom.h"

#include <QFontMetricsF>
#include <QPainter>

namespace zembo {

namespace {

// Empty until isPad() or setPad() fills it. A setPad() that comes first keeps the idiom from being
// asked at all.
std::optional<bool> &padFlag()
{
    static std::optional<bool> pad;
    return pad;
}

} // namespace

FileView::FileView(QWidget *parent) : QWidget(parent)
{
    // The view paints no background of its own, so the row's tint shows through; mouse events pass
    // to the widgets beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
}

bool FileView::isPad()
{
    if (!padFlag())
        padFlag() = Idiom::isPad();
    return *padFlag();
}

void FileView::setPad(bool pad)
{
    // Requests no repaint: a view already on screen takes the new layout when it is next painted.
    padFlag() = pad;
}

void FileView::setIcon(const QImage &icon)
{
    m_icon = icon;
    update();
}

void FileView::setFileName(const QString &name)
{
    m_fileName = name;
    update();
}

void FileView::setFileDirectory(const QString &directory)
{
    m_fileDirectory = directory;
    update();
}

void FileView::setFileSize(qint64 size)
{
    m_fileSize = size;
    update();
}

void FileView::setFileDate(const QDateTime &date)
{
    m_fileDate = date;
    update();
}

void FileView::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

FileView::SecondLine FileView::secondLine() const
{
    // Off the pad a folder wins over the date, so size and date are not drawn for such a row. On
    // the pad, folder and date together give both parts. With neither, there is no second line,
    // and the size alone does not bring one about.
    const bool directory = !m_fileDirectory.isEmpty();
    if (directory && !isPad())
        return SecondLine::Folder;
    if (!m_fileDate.isValid() && directory)
        return SecondLine::Folder;
    if (m_fileDate.isValid())
        return isPad() && directory ? SecondLine::InfoAndFolder : SecondLine::Info;
    return SecondLine::None;
}

QColor FileView::mainColor() const
{
    // The order sets the priority: highlight over link colour, link colour over cached, so a
    // cached symbolic link is drawn in the link colour.
    if (m_highlighted)
        return Qt::white;
    if (m_fileType == FileType::SymbolicLink)
        return QColor::fromRgbF(76 / 255.0, 86 / 255.0, 168 / 255.0);
    if (m_cached)
        return QColor::fromRgbF(0, 86 / 255.0, 0);
    return Qt::black;
}

QColor FileView::secondaryColor() const
{
    return m_highlighted ? QColor(Qt::white) : QColor(Qt::darkGray);
}

qreal FileView::nameTop() const
{
    // The condition must match secondLine(): 4 leaves room for the line drawn at 28, and 14 is
    // used exactly when that returns None.
    return (!m_fileDirectory.isEmpty() || m_fileDate.isValid()) ? 4 : 14;
}

QString FileView::shownName() const
{
    return visibleName(m_fileName);
}

QString FileView::dateText() const
{
    if (!m_fileDate.isValid())
        return {};
    return m_dateFormatter.toString(m_fileDate.toLocalTime(), QLocale::ShortFormat);
}

QString FileView::sizeText() const
{
    // Zero is a known size and is formatted; only negative values give an empty text.
    if (m_fileSize < 0)
        return {};
    return NumberTypes::asFormattedBytes(m_fileSize);
}

QString FileView::folderText() const
{
    // The translated pattern carries "%@" where the folder goes. Inserted text is not scanned
    // again, so a folder name containing "%@" does no harm.
    return localizedString("in %@").replace(QStringLiteral("%@"), visibleName(m_fileDirectory));
}

void FileView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void FileView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QFont nameFont = FittedFont::systemFont(18);
    const QFont infoFont = FittedFont::systemFont(12);

    // The drawing helpers set fonts but no pen, so the colour has to be set before each group of
    // calls.
    p.setPen(mainColor());
    drawIcon(p);
    drawFileName(p, nameFont);

    p.setPen(secondaryColor());
    switch (secondLine()) {
    case SecondLine::Folder:
        drawFilePath(p, infoFont);
        break;
    case SecondLine::Info:
        drawFileInfo(p, infoFont);
        break;
    case SecondLine::InfoAndFolder:
        drawFileInfo(p, infoFont);
        drawFilePath(p, infoFont);
        break;
    case SecondLine::None:
        break;
    }
}

void FileView::drawIcon(QPainter &p)
{
    if (m_icon.isNull())
        return;
    const QSizeF s = m_icon.deviceIndependentSize();
    // Centres the icon in a column 32 wide that starts at 10: an icon 24 wide lands at x = 14. The
    // text starts at leftInset(), 53, clear of that column.
    const qreal x = 10 + (32 - s.width()) / 2;
    const qreal y = (height() - s.height()) / 2;
    p.drawImage(QRectF(QPointF(x, y), s), m_icon);
}

void FileView::drawFileName(QPainter &p, const QFont &font)
{
    const qreal left = leftInset();
    const qreal width = std::max<qreal>(0, this->width() - left - 5);
    const QString name = shownName();
    const QFont f = FittedFont::fitted(name, width, font.pixelSize(), 14);
    p.setFont(f);
    const QFontMetricsF fm(f);
    // Cuts what is still too wide after fitting; eliding in the middle keeps the start of the name
    // and its extension.
    const QString text = fm.elidedText(name, Qt::ElideMiddle, width);
    p.drawText(QRectF(left, nameTop(), width, fm.height()), Qt::AlignLeft | Qt::AlignTop, text);
}

void FileView::drawFileInfo(QPainter &p, const QFont &font)
{
    p.setFont(font);
    const QFontMetricsF fm(font);
    const qreal left = leftInset();
    const qreal w = this->width();
    const QString size = fm.elidedText(sizeText(), Qt::ElideRight, std::max<qreal>(0, w - left));
    p.drawText(QRectF(left, 28, std::max<qreal>(0, w - left), fm.height()), Qt::AlignLeft | Qt::AlignTop,
               size);
    const QString date = fm.elidedText(dateText(), Qt::ElideRight, w);
    const qreal dw = fm.horizontalAdvance(date);
    // The box is 5 wider than the text, which leaves a right margin of 5: a date 80 wide in a view
    // of 320 starts at 235.
    p.drawText(QRectF(w - (dw + 5), 28, dw + 5, fm.height()), Qt::AlignLeft | Qt::AlignTop, date);
}

void FileView::drawFilePath(QPainter &p, const QFont &font)
{
    if (m_fileDirectory.isEmpty())
        return;
    p.setFont(font);
    const QFontMetricsF fm(font);
    const qreal x = isPad() ? 250 : leftInset();
    // The pad column starts at 250 and keeps 140 free on the right for the date: a view 768 wide
    // gives 378, and one of 390 or less gives 0.
    const qreal width = std::max<qreal>(0, isPad() ? this->width() - 250 - 140 : this->width() - x);
    p.drawText(QRectF(x, 28, width, fm.height()), Qt::AlignLeft | Qt::AlignTop,
               fm.elidedText(folderText(), Qt::ElideMiddle, width));
}

} // namespace zembo
