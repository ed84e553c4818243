/*
 * Declares a picker screen and the interface it reports to. The mode is fixed at construction and
 * decides which of the two stored values follows the picker and which delegate method is called.
 */
#pragma once

#include "platform/ui/Screen.h"

#include <QDateTime>
#include <QMutex>

class QDateTimeEdit;

namespace zembo {

// Both methods do nothing by default, so a receiver overrides only the one its mode uses.
class DateTimePickerViewControllerDelegate
{
public:
    virtual ~DateTimePickerViewControllerDelegate() = default;
    virtual void updateDate(const QDateTime &date) { static_cast<void>(date); }
    virtual void updateCountdown(double seconds) { static_cast<void>(seconds); }
};

// A screen with one date, time, date-and-time or count-down picker. While the screen is
// shown every change of the picker is reported to the delegate.
class DateTimePickerViewController : public Screen
{
    Q_OBJECT
public:
    enum Mode { ModeTime, ModeDate, ModeDateAndTime, ModeCountDownTimer };

    DateTimePickerViewController(Mode mode, const QDateTime &date, QWidget *parent = nullptr);
    DateTimePickerViewController(Mode mode, double countDownDuration, QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    QDateTime date() const;
    double countDownDuration() const;
    DateTimePickerViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(DateTimePickerViewControllerDelegate *delegate) { m_delegate = delegate; }
    QDateTimeEdit *datePickerView() const { return m_picker; }

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void initViewsWithMode(Mode mode);
    void dateChanged();

    Mode m_mode;
    QDateTimeEdit *m_picker = nullptr;
    // Guards m_date and m_countDownDuration, not the delegate pointer; mutable so that the const
    // getters can lock it.
    mutable QMutex m_mutex;
    QDateTime m_date;
    double m_countDownDuration = 0;
    // Not owned: it must outlive the screen or be set to null before it goes.
    DateTimePickerViewControllerDelegate *m_delegate = nullptr;
    QMetaObject::Connection m_listening;
};

} // namespace zembo
