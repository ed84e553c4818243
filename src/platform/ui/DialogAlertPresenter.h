#pragma once

#include "platform/ui/AlertPresenter.h"

#include <QList>
#include <QPointer>

namespace zembo {

class AlertView;

// Shows requests as AlertView windows opened with QDialog::open().
class DialogAlertPresenter : public AlertPresenter
{
public:
    void present(const AlertRequest &request, QWidget *parent, Callback onAnswer) override;
    bool isShowing(int tag) const override;
    void dismiss(int tag, int buttonIndex) override;
    void focusTextField(int tag, int index) override;

    // The open alert windows, oldest first.
    QList<AlertView *> openViews() const;

private:
    QList<QPointer<AlertView>> m_views;
};

} // namespace zembo
