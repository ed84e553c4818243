/*
 * Wraps one controller, a layout representer and two byte columns in a widget that adds or removes
 * the columns on demand. Both columns are created at once, but only the hexadecimal one is
 * attached at first. Whether a column is in use is read from the controller's list and not from a
 * flag, so setUses has to change the controller and the layout together. The field's value is the
 * controller's byte array itself.
 */
#include "BLTextField.h"

#include "BLAssert.h"
#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLRepresenterTextView.h"
#include "BLStringEncodingTextRepresenter.h"

#include <QPainter>

#include <algorithm>

namespace byteloom {

BLTextField::BLTextField(QWidget *parent)
    : QWidget(parent), m_dataController(std::make_unique<BLController>()),
      m_layoutRepresenter(std::make_shared<BLLayoutRepresenter>()),
      m_hexRepresenter(std::make_shared<BLHexTextRepresenter>()),
      m_textRepresenter(std::make_shared<BLStringEncodingTextRepresenter>())
{
    QFont font(QStringLiteral("Courier"), 12);
    font.setStyleHint(QFont::Monospace);
    m_dataController->setFont(font);
    m_hexRepresenter->setBehavesAsTextField(true);
    m_textRepresenter->setBehavesAsTextField(true);
    m_dataController->addRepresenter(m_hexRepresenter);
    m_dataController->addRepresenter(m_layoutRepresenter);
    m_layoutRepresenter->addRepresenter(m_hexRepresenter);
    BLLayoutRepresenterView *view = m_layoutRepresenter->layoutView();
    view->setParent(this);
    positionLayoutView();
    view->show();
}

BLTextField::~BLTextField()
{
    // The QWidget destructor deletes remaining children, and this view came from the layout
    // representer, so it is taken out first.
    if (BLLayoutRepresenterView *view = m_layoutRepresenter->layoutView())
        view->setParent(nullptr);
    // Members are destroyed in reverse order, which would leave the controller until last;
    // resetting it here ends it while the representers are still held.
    m_dataController.reset();
}

void BLTextField::positionLayoutView()
{
    // Leaves one pixel at the left, top and right and two at the bottom for the lines of
    // paintEvent. A field of 200 by 30 gives 198 by 27 at (1, 1), so rows 28 and 29 stay free.
    m_layoutRepresenter->layoutView()->setFrame(QRectF(1, 1, width() - 2, height() - 3));
}

void BLTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    positionLayoutView();
}

void BLTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF b = rect();
    painter.fillRect(b, QColor(128, 0, 128));
    painter.fillRect(QRectF(b.left(), b.height() - 1, b.width(), 1), QColor(114, 114, 114));
    painter.fillRect(QRectF(b.left(), b.height() - 2, b.width(), 1), QColor(203, 203, 203));
    painter.fillRect(QRectF(b.left(), b.top(), b.width(), 1), QColor(218, 218, 218));
    // The sides run from row 1 to height - 2, so they overpaint the ends of the lighter bottom
    // line but not the top or the last row: rows 1 to 28 for a height of 30.
    painter.fillRect(QRectF(b.left(), 1, 1, b.height() - 2), QColor(180, 180, 180));
    painter.fillRect(QRectF(b.width() - 1, 1, 1, b.height() - 2), QColor(180, 180, 180));
}

bool BLTextField::becomeFirstResponder()
{
    // The hexadecimal column takes the focus when both are in use.
    if (usesHexArea())
        return m_hexRepresenter->textView()->becomeFirstResponder();
    if (usesTextArea())
        return m_textRepresenter->textView()->becomeFirstResponder();
    return false;
}

BLByteArrayRef BLTextField::objectValue() const
{
    return m_dataController->byteArray();
}

void BLTextField::setObjectValue(const BLByteArrayRef &value)
{
    REQUIRE_NOT_NULL(value);
    m_dataController->setByteArray(value);
}

bool BLTextField::usesRepresenter(const BLRepresenter *rep) const
{
    REQUIRE_NOT_NULL(rep);
    // Only the two columns may be asked about; the layout representer is in the controller's list
    // too but fails here.
    BL_ASSERT(rep == m_hexRepresenter.get() || rep == m_textRepresenter.get());
    const auto representers = m_dataController->representers();
    return std::any_of(representers.begin(), representers.end(),
                       [rep](const auto &r) { return r.get() == rep; });
}

bool BLTextField::usesHexArea() const
{
    return usesRepresenter(m_hexRepresenter.get());
}

bool BLTextField::usesTextArea() const
{
    return usesRepresenter(m_textRepresenter.get());
}

void BLTextField::setUses(const std::shared_ptr<BLRepresenter> &rep, bool flag)
{
    // Stops a column from being added twice or removed when it is absent.
    if (flag == usesRepresenter(rep.get()))
        return;
    if (flag) {
        m_dataController->addRepresenter(rep);
        m_layoutRepresenter->addRepresenter(rep);
    } else {
        // Undoes the two additions in reverse order, so the column leaves the layout while it
        // still belongs to the controller.
        m_layoutRepresenter->removeRepresenter(rep);
        m_dataController->removeRepresenter(rep.get());
    }
}

void BLTextField::setUsesHexArea(bool flag)
{
    setUses(m_hexRepresenter, flag);
}

void BLTextField::setUsesTextArea(bool flag)
{
    setUses(m_textRepresenter, flag);
}

} // namespace byteloom
