#include "platform/ui/AlertView.h"

#include "platform/foundation/VisibleName.h"
#include "platform/ui/Idiom.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace zembo {

namespace {
constexpr int kButtonHeight = 44;
constexpr int kAlertWidth = 300;
} // namespace

AlertView::AlertView(const AlertRequest &request, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr), m_request(request)
{
    setObjectName(QStringLiteral("AlertView"));
    // Titles, messages and buttons often carry names: each line is shown with its controls and
    // direction marks as escapes, never applied.
    setWindowTitle(visibleName(request.title));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AcceptTouchEvents);

    const bool sheet = request.style == AlertRequest::Style::ActionSheet;
    if (sheet && Idiom::current() == Idiom::Pad && request.anchor) {
        // A popover: a tap outside it closes it as its cancel button would, and that tap
        // goes no further (it must not open the row it lands on).
        setWindowFlags(Qt::Popup);
        setAttribute(Qt::WA_NoMouseReplay);
    } else {
        setModal(true);
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    if (!request.title.isEmpty()) {
        auto *title = new QLabel(visibleLines(request.title), this);
        title->setObjectName(QStringLiteral("title"));
        title->setTextFormat(Qt::PlainText);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        QFont f = title->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * (sheet ? 1.0 : 1.15));
        title->setFont(f);
        column->addWidget(title);
    }
    if (!request.message.isEmpty()) {
        auto *message = new QLabel(visibleLines(request.message), this);
        message->setObjectName(QStringLiteral("message"));
        message->setTextFormat(Qt::PlainText);
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(message);
    }
    for (const AlertTextField &field : request.textFields) {
        auto *edit = new QLineEdit(this);
        edit->setInputMethodHints(field.inputMethodHints);
        edit->setPlaceholderText(field.placeholder);
        // A prefilled name shows its controls and direction marks as escapes; left unchanged,
        // the answer is the name itself.
        edit->setText(field.secure ? field.text : visibleName(field.text));
        edit->setMinimumHeight(36);
        if (field.secure)
            edit->setEchoMode(QLineEdit::Password);
        column->addWidget(edit);
        m_fields << edit;
    }

    const QStringList titles = request.buttonTitles();
    const int cancel = request.cancelButtonIndex();
    const int destructive = request.destructiveButtonIndex();
    const bool sideBySide = !sheet && titles.size() == 2;
    auto *buttonRow = new QBoxLayout(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    buttonRow->setSpacing(8);
    for (int i = 0; i < titles.size(); ++i) {
        auto *button = new QPushButton(visibleLines(titles[i]), this);
        button->setMinimumHeight(kButtonHeight);
        button->setAutoDefault(false);
        if (i == destructive)
            button->setStyleSheet(QStringLiteral("color: rgb(220, 30, 30);"));
        if (i == cancel) {
            QFont f = button->font();
            f.setBold(true);
            button->setFont(f);
        }
        if (sheet && i == cancel && i > 0)
            buttonRow->addSpacing(8);
        buttonRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { clickButtonAtIndex(i); });
        m_buttons << button;
    }
    column->addLayout(buttonRow);

    // Return confirms with the first button that is not Cancel.
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (i != cancel) {
            m_buttons[i]->setDefault(true);
            break;
        }
    }
    if (sheet)
        setMinimumWidth(kAlertWidth);
    else
        setFixedWidth(kAlertWidth);
}

void AlertView::clickButtonAtIndex(int index)
{
    if (m_done)
        return;
    m_done = true;
    AlertAnswer answer;
    answer.tag = m_request.tag;
    answer.buttonIndex = index;
    answer.buttonTitle = m_request.buttonTitles().value(index);
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const AlertTextField prefilled = m_request.textFields.value(i);
        answer.texts << (prefilled.secure ? m_fields[i]->text()
                                          : editedName(m_fields[i]->text(), prefilled.text));
    }
    done(index == m_request.cancelButtonIndex() ? QDialog::Rejected : QDialog::Accepted);
    emit answered(answer);
}

void AlertView::reject()
{
    // Escape or closing the window counts as the cancel button (-1 without one).
    clickButtonAtIndex(m_request.cancelButtonIndex());
}

void AlertView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    place();
    if (!m_fields.isEmpty())
        m_fields.first()->setFocus();
}

void AlertView::place()
{
    adjustSize();
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area =
        owner ? owner->geometry()
              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                  : QRect(0, 0, 800, 600));
    const bool sheet = m_request.style == AlertRequest::Style::ActionSheet;
    if (sheet && Idiom::current() == Idiom::Pad && m_request.anchor) {
        // Popover beside its anchor, kept on the owner window.
        QWidget *anchor = m_request.anchor;
        const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        QPoint top(below.x() - width() / 2, below.y());
        if (top.y() + height() > area.bottom())
            top.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height());
        // Fitting neither below nor above its anchor, it stays on the window, top edge first.
        top.setY(std::clamp(top.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
        top.setX(std::clamp(top.x(), area.left(), std::max(area.left(), area.right() - width())));
        setGeometry(QRect(top, size()));
    } else if (sheet) {
        // Rises from the bottom edge across the whole width.
        const int w = std::max(width(), area.width());
        setGeometry(area.left(), area.bottom() + 1 - height(), w, height());
    } else {
        setGeometry(QRect(area.center() - QPoint(width() / 2, height() / 2), size()));
    }
}

} // namespace zembo
