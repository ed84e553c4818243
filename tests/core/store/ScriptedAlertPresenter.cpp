/*
 * Answers scripted alerts through zero-delay timers, so presentAlert returns before its answer
 * runs, and settle turns the event loop until the pending count is back at zero.
 */
#include "ScriptedAlertPresenter.h"

#include <QCoreApplication>
#include <QTimer>

namespace zembo::test {

void ScriptedAlertPresenter::presentAlert(const StoreAlert &alert, Answer answer)
{
    shown << alert;
    QList<int> &queue = m_script[alert.tag];
    if (queue.isEmpty()) {
        unanswered << alert;
        return;
    }
    const int index = queue.takeFirst();
    ++m_pending;
    // With m_context as the receiver, an answer still due is dropped when the presenter is
    // destroyed.
    QTimer::singleShot(0, &m_context, [this, alert, answer, index] {
        --m_pending;
        answer(alert, index);
    });
}

bool ScriptedAlertPresenter::settle()
{
    for (int round = 0; round < 1000 && m_pending > 0; ++round)
        QCoreApplication::processEvents();
    return m_pending == 0;
}

} // namespace zembo::test
