/*
 * Wires a controller, a layout and its representers into one widget that can also be archived. The
 * normal constructor and initWithCoder() both end in the same shared setup, which installs the
 * byte array and observes the controller's property changes. Those changes drop the cached data
 * object and then go on to the delegate. Contents given to setData() pass through the controller,
 * and the layout view is fitted again whenever the size or the border changes.
 */
#include "BLTextView.h"

#include "BLBTreeByteArray.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLFullMemoryByteSlice.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLNotificationCenter.h"
#include "BLSharedMemoryByteSlice.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLTextViewDelegate.h"
#include "BLVerticalScrollerRepresenter.h"

#include <QPainter>

#include <any>

namespace byteloom {

BLTextView::BLTextView(QWidget *parent)
    : QWidget(parent), m_dataController(std::make_unique<BLController>()),
      m_layoutRepresenter(std::make_shared<BLLayoutRepresenter>()),
      m_hexRepresenter(std::make_shared<BLHexTextRepresenter>()),
      m_textRepresenter(std::make_shared<BLStringEncodingTextRepresenter>()),
      m_scrollerRepresenter(std::make_shared<BLVerticalScrollerRepresenter>()),
      m_backgroundColors{QColor::fromRgbF(236 / 255.0f, 243 / 255.0f, 1), QColor(Qt::white)}
{
    QFont font(QStringLiteral("Courier"), 12);
    // If Courier is not installed, the hint steers Qt's font matching to another fixed-width face.
    font.setStyleHint(QFont::Monospace);
    m_dataController->setFont(font);
    m_dataController->addRepresenter(m_layoutRepresenter);
    m_dataController->addRepresenter(m_hexRepresenter);
    m_dataController->addRepresenter(m_textRepresenter);
    m_dataController->addRepresenter(m_scrollerRepresenter);
    m_layoutRepresenter->addRepresenter(m_hexRepresenter);
    m_layoutRepresenter->addRepresenter(m_textRepresenter);
    m_layoutRepresenter->addRepresenter(m_scrollerRepresenter);
    BLLayoutRepresenterView *layoutView = m_layoutRepresenter->layoutView();
    layoutView->setParent(this);
    layoutView->setFrame(_desiredFrameForLayoutView());
    // Reparenting a QWidget hides it, so it has to be shown again.
    layoutView->show();
    _sharedInitBLTextViewWithMutableData(nullptr);
}

// Apart from the layout, the representer pointers stay null, and initWithCoder() does not fill
// them; setBackgroundColors() reaches the representers through the controller instead.
BLTextView::BLTextView(BLDecodingTag)
    : m_dataController(std::make_unique<BLController>(BLDecodingTag{})),
      m_layoutRepresenter(std::make_shared<BLLayoutRepresenter>())
{}

void BLTextView::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    coder.encodeObjectForKey(m_dataController.get(), "BLController");
    coder.encodeObjectForKey(m_layoutRepresenter.get(), "BLLayoutRepresenter");
    coder.encodeColorsForKey(m_backgroundColors, "BLBackgroundColors");
    coder.encodeBoolForKey(m_bordered, "BLBordered");
    // Longer contents are left out without an error, and decoding such an archive gives an empty
    // array: 67,108,864 bytes still go in, 67,108,865 do not.
    const std::uint64_t length = m_dataController->contentsLength();
    if (length >= 1 && length <= kMaximumArchivedContentsLength)
        coder.encodeDataForKey(m_dataController->dataForRange(BLRange{0, length}), "BLByteArrayMutableData");
}

void BLTextView::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    if (auto controller = coder.decodeOwnedObjectOfClassForKey<BLController>("BLController"))
        m_dataController = std::move(controller);
    if (auto layout = coder.decodeSharedObjectOfClassForKey<BLLayoutRepresenter>("BLLayoutRepresenter"))
        m_layoutRepresenter = std::move(layout);
    if (std::optional<QList<QColor>> colors = coder.decodeColorsForKey("BLBackgroundColors"))
        m_backgroundColors = *colors;
    // The border flag has to be read before _desiredFrameForLayoutView() runs below, because it
    // decides the one-pixel inset.
    m_bordered = coder.decodeBoolForKey("BLBordered");
    const std::optional<QByteArray> data = coder.decodeDataForKey("BLByteArrayMutableData");
    // The layout view becomes this view's child, as on creation.
    BLLayoutRepresenterView *layoutView = m_layoutRepresenter->layoutView();
    layoutView->setParent(this);
    layoutView->setFrame(_desiredFrameForLayoutView());
    layoutView->show();
    _sharedInitBLTextViewWithMutableData(data ? &*data : nullptr);
}

// The observer goes first because its callback captures this view. The layout view is unparented
// because a QWidget deletes its children, while the layout representer is held by shared pointers
// and could outlive this widget.
BLTextView::~BLTextView()
{
    BLNotificationCenter::defaultCenter().removeObserver(m_observer);
    // The layout representer owns its view.
    if (BLLayoutRepresenterView *view = m_layoutRepresenter->layoutView())
        view->setParent(nullptr);
    // Representers go before the controller that points at them... and the controller's
    // destruction lets go of them; nothing is left that points back.
    m_dataController.reset();
}

// Has to run only once per view, since m_observer holds a single registration for the destructor
// to remove. The controller gets a new array even when data is null, which replaces whatever
// contents a decoded controller had.
void BLTextView::_sharedInitBLTextViewWithMutableData(const QByteArray *data)
{
    auto array = BLBTreeByteArray::create();
    if (data && !data->isEmpty())
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(
                                          data->constData(), static_cast<std::size_t>(data->size())),
                                      BLRange{0, 0});
    m_dataController->setByteArray(array);
    m_observer = BLNotificationCenter::defaultCenter().addObserver(
        BLControllerDidChangePropertiesNotification, [this](const BLNotification &notification) {
            // The registration names no sender, so changes of other views' controllers are turned
            // away here.
            if (notification.object != m_dataController.get())
                return;
            const auto it = notification.userInfo.find(BLControllerChangedPropertiesKey);
            if (it != notification.userInfo.end())
                _BLControllerDidChangeProperties(std::any_cast<std::uint32_t>(it->second));
        });
}

void BLTextView::_BLControllerDidChangeProperties(BLControllerPropertyBits bits)
{
    // The cache is cleared before the delegate is told, so a delegate that calls data() from its
    // callback gets the new contents.
    if (bits & (BLPropertyContentBytes | BLPropertyContentLength))
        m_cachedData.reset();
    if (m_delegate)
        m_delegate->hexTextViewDidChangeProperties(this, bits);
}

QRectF BLTextView::_desiredFrameForLayoutView() const
{
    // With a border, a 200 by 100 widget gives the layout view (1, 1, 198, 98), leaving the rim
    // that paintEvent() fills.
    QRectF bounds(0, 0, width(), height());
    if (m_bordered)
        bounds.adjust(1, 1, -1, -1);
    return bounds;
}

void BLTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_layoutRepresenter->layoutView()->setFrame(_desiredFrameForLayoutView());
}

BLByteArrayRef BLTextView::byteArray() const
{
    return m_dataController->byteArray();
}

void BLTextView::setBackgroundColors(const QList<QColor> &colors)
{
    m_backgroundColors = colors;
    for (const auto &representer : m_dataController->representers())
        if (auto *text = dynamic_cast<BLTextRepresenter *>(representer.get()))
            text->setRowBackgroundColors(colors);
}

void BLTextView::setBordered(bool flag)
{
    m_bordered = flag;
    m_layoutRepresenter->layoutView()->setFrame(_desiredFrameForLayoutView());
    update();
}

void BLTextView::paintEvent(QPaintEvent *)
{
    if (!m_bordered)
        return;
    QPainter painter(this);
    // Fills the whole widget; the layout view lies over all but the one-pixel rim, which is left
    // as the border.
    painter.fillRect(rect(), QColor::fromRgbF(0.745f, 0.745f, 0.745f));
}

BLByteArrayProxiedDataRef BLTextView::data()
{
    if (!m_cachedData)
        m_cachedData = BLByteArrayProxiedData::create(m_dataController->byteArray().get());
    return m_cachedData;
}

void BLTextView::setData(const QByteArray &newData)
{
    // Replacing nothing with nothing leaves the controller untouched. Empty data over existing
    // contents does go on and replaces them with an empty array.
    if (newData.isEmpty() && m_dataController->contentsLength() == 0)
        return;
    auto array = BLBTreeByteArray::create();
    if (!newData.isEmpty())
        array->insertByteSliceInRange(BLFullMemoryByteSlice::createWithData(
                                          newData.constData(), static_cast<std::size_t>(newData.size())),
                                      BLRange{0, 0});
    // In overwrite mode an array of another length is refused; data() keeps answering the
    // controller's contents either way.
    m_dataController->replaceByteArray(array);
    m_cachedData.reset();
}

} // namespace byteloom
