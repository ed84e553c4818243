#pragma once

#include "platform/ui/AlertPresenter.h"

#include <QHash>
#include <QList>
#include <QObject>

namespace zembo {

// The presenter for tests: answers alerts by tag from a script, in order. While it lives it
// is the shared presenter; its destruction puts the previous one back.
//
//   ScriptedAlertPresenter alerts;
//   alerts.answer(kOverwriteTag, 1);            // next alert tagged kOverwriteTag: button 1
//   alerts.answerWithTitle(kNameTag, "OK", {"new name"});
//
// Answers are delivered from the event loop, never inside present(), as real alerts are.
// An alert without a scripted answer stays pending until respond() is called.
class ScriptedAlertPresenter : public QObject, public AlertPresenter
{
    Q_OBJECT
public:
    explicit ScriptedAlertPresenter(QObject *parent = nullptr);
    ~ScriptedAlertPresenter() override;

    void answer(int tag, int buttonIndex, const QStringList &texts = {});
    void answerWithTitle(int tag, const QString &buttonTitle, const QStringList &texts = {});
    // Answers the oldest pending alert with this tag; false when none is pending.
    bool respond(int tag, int buttonIndex, const QStringList &texts = {});

    // Every request presented so far, in order.
    const QList<AlertRequest> &presented() const { return m_presented; }
    QList<int> presentedTags() const;
    int pendingCount() const { return int(m_pending.size()); }

    void present(const AlertRequest &request, QWidget *parent, Callback onAnswer) override;
    bool isShowing(int tag) const override;
    void dismiss(int tag, int buttonIndex) override;

signals:
    void alertPresented(int tag);
    void alertAnswered(int tag, int buttonIndex);

private:
    struct Script
    {
        int index = -1;
        QString title;
        QStringList texts;
    };
    struct Pending
    {
        AlertRequest request;
        Callback callback;
    };
    void deliver(Pending pending, int index, QStringList texts);

    QHash<int, QList<Script>> m_scripts;
    QList<Pending> m_pending;
    QList<AlertRequest> m_presented;
    QList<int> m_answering;
    AlertPresenter *m_previous = nullptr;
};

} // namespace zembo
