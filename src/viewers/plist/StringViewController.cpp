#include "viewers/plist/StringViewController.h"

#include "viewers/plist/StringViewControllerDelegate.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zembo {

StringViewController::StringViewController(const QString &value, QWidget *parent)
    : Screen(parent), m_value(value), m_textView(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("StringViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 25, 5);
    layout->addWidget(m_textView);
    QFont font(QStringLiteral("Courier New"), 14);
    if (!QFontDatabase::families().contains(font.family()))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(14);
    m_textView->setFont(font);
    m_textView->setMinimumHeight(200);
    m_textView->setPlainText(value);
}

void StringViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_ended = false;
    m_textView->setFocus();
}

void StringViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    if (m_ended)
        return;
    m_ended = true;
    m_textView->clearFocus();
    m_value = m_textView->toPlainText();
    if (m_delegate)
        m_delegate->updatedString(m_value);
}

} // namespace zembo
