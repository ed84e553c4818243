#include "viewers/plist/StringViewController.h"

#include "platform/ui/PlainLineBreaks.h"
#include "viewers/plist/StringViewControllerDelegate.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextDocument>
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
    // Shift+Return starts a line as Return does, never a U+2028 the user cannot tell apart.
    PlainLineBreaks::install(m_textView);
    // The text view splits lines at CR, LF, CRLF, U+2029 and the two characters it keeps for
    // itself (U+FDD0, U+FDD1) alike: the original ends are noted to be written back after an
    // edit.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') {
            m_lineEnds << QStringLiteral("\r\n");
            m_newLineEnd = m_lineEnds.last();
            ++i;
        } else if (value[i] == u'\r' || value[i] == u'\n' || value[i] == QChar::ParagraphSeparator) {
            m_lineEnds << QString(value[i]);
            m_newLineEnd = m_lineEnds.last();
        } else if (value[i] == QChar(0xFDD0) || value[i] == QChar(0xFDD1)) {
            m_lineEnds << QString(value[i]);
        }
    }
}

QString StringViewController::editedText() const
{
    // The raw text keeps no-break spaces (the plain text turns them into spaces); its
    // paragraph separators become the string's own line ends, in order, and the last of
    // its true line ends (or LF) for lines added.
    const QString raw = m_textView->document()->toRawText();
    QString text;
    text.reserve(raw.size());
    qsizetype line = 0;
    for (const QChar c : raw) {
        if (c != QChar::ParagraphSeparator) {
            text += c;
            continue;
        }
        if (line < m_lineEnds.size())
            text += m_lineEnds[line];
        else
            text += m_newLineEnd;
        ++line;
    }
    return text;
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
    // A string only looked at stays as it was, byte for byte.
    if (m_textView->document()->isModified())
        m_value = editedText();
    if (m_delegate)
        m_delegate->updatedString(m_value);
}

} // namespace zembo
