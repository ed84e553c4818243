/*
 * Builds a bar from a line edit, a Cancel button and a row of scope buttons, and passes what
 * happens in them on to one optional delegate. The child widgets themselves hold the text, the
 * placeholder and the selected scope, so the accessors read and write straight through to them.
 * Focus changes of the field take another path: they run through eventFilter(), where the delegate
 * can refuse editing before the field sees the event. The delegate is a plain pointer that the bar
 * does not own, so it has to stay alive while it is set.
 */
#include "platform/ui/SearchBar.h"

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StatusBarStyle.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace zembo {

namespace {
// The plain bar's grey: light enough for the system blue of Cancel to stand out on it.
const QColor kPlainBar(232, 232, 237);
} // namespace

void SearchBarDelegate::searchBarTextDidChange(SearchBar *, const QString &) {}
void SearchBarDelegate::searchBarSearchButtonClicked(SearchBar *) {}
void SearchBarDelegate::searchBarCancelButtonClicked(SearchBar *) {}
void SearchBarDelegate::searchBarSelectedScopeButtonIndexDidChange(SearchBar *, int) {}
void SearchBarDelegate::searchBarTextDidBeginEditing(SearchBar *) {}
bool SearchBarDelegate::searchBarShouldBeginEditing(SearchBar *)
{
    // A delegate that does not override this lets the field take the focus; with false as the
    // default, eventFilter() would turn every focus away.
    return true;
}
void SearchBarDelegate::searchBarTextDidEndEditing(SearchBar *) {}

SearchBar::SearchBar(QWidget *parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_cancel(new QToolButton(this)),
      m_scope(new SegmentedControl({}, this)), m_iconAction(new QAction(this))
{
    setObjectName(QStringLiteral("SearchBar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_field->setPlaceholderText(tr("Search"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumHeight(32);
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { border-radius: 6px; background: white; padding: 0 8px; }"));
    // The filter gets the field's focus events before the field does, which is what lets
    // eventFilter() withhold them.
    m_field->installEventFilter(this);
    m_iconAction->setIcon(QIcon(QPixmap::fromImage(standardSearchIcon())));
    m_field->addAction(m_iconAction, QLineEdit::LeadingPosition);
    m_cancel->setText(tr("Cancel"));
    m_cancel->setAutoRaise(true);
    m_cancel->setMinimumSize(44, 32);
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(systemTintColor().name()));
    // Hidden to match m_showsCancel, which starts false; a hidden button takes no room in the row,
    // so the field gets the full width.
    m_cancel->hide();
    row->addWidget(m_field, 1);
    row->addWidget(m_cancel);
    column->addLayout(row);
    column->addWidget(m_scope);
    m_scope->hide();

    // textChanged also fires for setText(), so the delegate hears of changes made by the program
    // as well as of typing.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (m_delegate)
            m_delegate->searchBarTextDidChange(this, t);
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_delegate)
            m_delegate->searchBarSearchButtonClicked(this);
    });
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->searchBarCancelButtonClicked(this);
    });
    connect(m_scope, &SegmentedControl::valueChanged, this, [this](int i) {
        if (m_delegate)
            m_delegate->searchBarSelectedScopeButtonIndexDidChange(this, i);
    });
}

QString SearchBar::text() const
{
    return m_field->text();
}

void SearchBar::setText(const QString &text)
{
    m_field->setText(text);
}

QString SearchBar::placeholder() const
{
    return m_field->placeholderText();
}

void SearchBar::setPlaceholder(const QString &text)
{
    m_field->setPlaceholderText(text);
}

QStringList SearchBar::scopeButtonTitles() const
{
    return m_scope->titles();
}

void SearchBar::setScopeButtonTitles(const QStringList &titles)
{
    m_scope->setTitles(titles);
    // The control keeps its selected index if the new titles still reach it. With scope 2 selected
    // and just two new titles it ends at -1, and the first scope is chosen here instead. The
    // delegate is not told.
    if (!titles.isEmpty() && m_scope->selectedSegmentIndex() < 0)
        m_scope->setSelectedSegmentIndex(0);
}

int SearchBar::selectedScopeButtonIndex() const
{
    return m_scope->selectedSegmentIndex();
}

void SearchBar::setSelectedScopeButtonIndex(int index)
{
    m_scope->setSelectedSegmentIndex(index);
}

void SearchBar::setShowsScopeBar(bool shows)
{
    // Kept apart from the widget's own visibility, because isVisible() of a child is false while
    // the bar itself is not on screen.
    m_showsScope = shows;
    m_scope->setVisible(shows);
    // sizeHint() depends on the flag, so the surrounding layout has to ask for it again.
    updateGeometry();
}

void SearchBar::setShowsCancelButton(bool shows, bool)
{
    m_showsCancel = shows;
    m_cancel->setVisible(shows);
}

void SearchBar::setBarTintColor(const std::optional<QColor> &color)
{
    m_barTint = color;
    m_scope->setBackdropColor(color);
    update();
}

void SearchBar::setTintColor(const std::optional<QColor> &color)
{
    // The optional is stored as given, so tintColor() still tells that no colour was set, while
    // the button and the scopes receive the colour in effect.
    m_tint = color;
    const QColor shown = color.value_or(systemTintColor());
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(shown.name()));
    m_scope->setTintColor(shown);
}

void SearchBar::setSearchIconImage(const QImage &image)
{
    // A null image is stored too: searchIconImage() then returns null although the magnifier is
    // shown.
    m_icon = image;
    m_iconAction->setIcon(QIcon(QPixmap::fromImage(image.isNull() ? standardSearchIcon() : image)));
}

QImage SearchBar::standardSearchIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(142, 142, 147), 3.5, Qt::SolidLine, Qt::RoundCap));
    // The circle has its centre at (13, 13) and radius 8, so its lower right point lies near
    // (18.7, 18.7); the handle that starts at (19, 19) joins it there.
    p.drawEllipse(QRectF(5, 5, 16, 16));
    p.drawLine(QPointF(19, 19), QPointF(27, 27));
    return image;
}

QSize SearchBar::sizeHint() const
{
    // 44 is the 32 high field with the margins of 6 above and below. The scope buttons need their
    // 30 and the spacing of 6 on top of that, which 88 leaves room for.
    return {320, m_showsScope ? 88 : 44};
}

bool SearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::FocusIn && m_delegate) {
        if (!m_delegate->searchBarShouldBeginEditing(this)) {
            // The field is already the focus widget when this event arrives. Withholding the event
            // alone would leave the keyboard with it, so the focus is given up as well.
            m_field->clearFocus();
            return true;
        }
        m_delegate->searchBarTextDidBeginEditing(this);
    } else if (watched == m_field && event->type() == QEvent::FocusOut && m_delegate) {
        m_delegate->searchBarTextDidEndEditing(this);
    }
    // An accepted focus event goes on to the field from here, so its cursor and selection behave
    // as usual.
    return QWidget::eventFilter(watched, event);
}

void SearchBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_barTint.value_or(kPlainBar));
}

} // namespace zembo
