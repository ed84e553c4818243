#pragma once

#include "platform/ui/AlertRequest.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace zembo {

// The window of one alert or action sheet: title, message, text fields and touch-sized
// buttons. Opened with QDialog::open(); emits answered() once when it closes.
class AlertView : public QDialog
{
    Q_OBJECT
public:
    AlertView(const AlertRequest &request, QWidget *parent);

    const AlertRequest &request() const { return m_request; }
    QList<QPushButton *> buttons() const { return m_buttons; }
    QList<QLineEdit *> textFields() const { return m_fields; }
    // Closes with the given button index (as a press of that button would).
    void clickButtonAtIndex(int index);

signals:
    void answered(const zembo::AlertAnswer &answer);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void place();

    AlertRequest m_request;
    QList<QPushButton *> m_buttons;
    QList<QLineEdit *> m_fields;
    bool m_done = false;
};

} // namespace zembo
