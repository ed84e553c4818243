#pragma once

#include "store/StoreAlertPresenter.h"

#include <QHash>
#include <QList>
#include <QObject>

namespace zembo::test {

// Answers store alerts by tag from a script, later on the event loop like a real,
// non-blocking presenter. An alert without a scripted answer stays open.
class ScriptedAlertPresenter : public StoreAlertPresenter
{
public:
    // Queues answers (button indices) for alerts of the tag, used in order.
    void script(int tag, const QList<int> &buttons) { m_script[tag] += buttons; }
    void presentAlert(const StoreAlert &alert, Answer answer) override;
    // Delivers answers until none is pending; false when that did not settle.
    bool settle();
    void reset()
    {
        shown.clear();
        unanswered.clear();
        m_script.clear();
    }

    QList<StoreAlert> shown;
    QList<StoreAlert> unanswered;

private:
    QObject m_context;
    QHash<int, QList<int>> m_script;
    int m_pending = 0;
};

} // namespace zembo::test
