/*
 * Sets up one date-time edit for the chosen mode and keeps a copy of its value for readers. Each
 * constructor builds the edit and then fills it while the change signal is still unconnected, so
 * the starting value is not reported. viewWillAppear connects the signal and viewWillDisappear
 * cuts it; in between, dateChanged stores the new value under the mutex and then tells the
 * delegate.
 */
#include "core/ui/DateTimePickerViewController.h"

#include <QDateTimeEdit>
#include <QVBoxLayout>

namespace zembo {

DateTimePickerViewController::DateTimePickerViewController(Mode mode, const QDateTime &date, QWidget *parent)
    : Screen(parent), m_mode(mode), m_date(date)
{
    initViewsWithMode(mode);
    m_picker->setDateTime(date);
}

DateTimePickerViewController::DateTimePickerViewController(Mode mode, double countDownDuration,
                                                           QWidget *parent)
    : Screen(parent), m_mode(mode), m_countDownDuration(countDownDuration)
{
    initViewsWithMode(mode);
    // The duration is shown as a time of day counted from midnight: 5400 seconds become 01:30. A
    // QTime wraps after 24 hours, so 90000 seconds would show as 1 hour.
    m_picker->setTime(QTime(0, 0).addSecs(int(countDownDuration)));
}

void DateTimePickerViewController::initViewsWithMode(Mode mode)
{
    setObjectName(QStringLiteral("DateTimePickerViewController"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_picker = new QDateTimeEdit(this);
    m_picker->setObjectName(QStringLiteral("datePickerView"));
    QFont f = m_picker->font();
    f.setPixelSize(24);
    m_picker->setFont(f);
    m_picker->setMinimumHeight(56);
    m_picker->setAlignment(Qt::AlignCenter);
    switch (mode) {
    case ModeTime:
        m_picker->setDisplayFormat(QStringLiteral("HH:mm"));
        break;
    case ModeDate:
        m_picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        m_picker->setCalendarPopup(true);
        break;
    case ModeDateAndTime:
        m_picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        m_picker->setCalendarPopup(true);
        break;
    case ModeCountDownTimer:
        m_picker->setDisplayFormat(QStringLiteral("H 'h' mm 'min'"));
        break;
    }
    layout->addWidget(m_picker);
    layout->addStretch(1);
}

QDateTime DateTimePickerViewController::date() const
{
    QMutexLocker lock(&m_mutex);
    return m_date;
}

double DateTimePickerViewController::countDownDuration() const
{
    QMutexLocker lock(&m_mutex);
    return m_countDownDuration;
}

void DateTimePickerViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    // The stored connection doubles as a flag, so appearing twice in a row does not connect twice
    // and report each change twice.
    if (!m_listening)
        m_listening = connect(m_picker, &QDateTimeEdit::dateTimeChanged, this,
                              &DateTimePickerViewController::dateChanged);
}

void DateTimePickerViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    disconnect(m_listening);
    m_listening = {};
}

void DateTimePickerViewController::dateChanged()
{
    if (m_mode == ModeCountDownTimer) {
        // The reverse of the constructor's conversion: 01:30 on the picker gives 5400 seconds.
        const double seconds = QTime(0, 0).secsTo(m_picker->time());
        {
            QMutexLocker lock(&m_mutex);
            m_countDownDuration = seconds;
        }
        if (m_delegate)
            m_delegate->updateCountdown(seconds);
        return;
    }
    QDateTime date = m_picker->dateTime();
    {
        QMutexLocker lock(&m_mutex);
        m_date = date;
    }
    // The lock is released before this call because the delegate may read date(), which takes the
    // same non-recursive mutex and would otherwise deadlock.
    if (m_delegate)
        m_delegate->updateDate(date);
}

} // namespace zembo
