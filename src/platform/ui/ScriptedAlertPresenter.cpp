/*
 * Takes over as the shared alert presenter and answers from queued scripts. present() records each
 * request, then uses the first script queued under its tag or parks the request for respond().
 * Both ways end in deliver(), which calls back from the event loop; until then the tag sits in
 * m_answering, so that isShowing() stays true.
 */
#include "platform/ui/ScriptedAlertPresenter.h"

#include <QTimer>

namespace zembo {

ScriptedAlertPresenter::ScriptedAlertPresenter(QObject *parent)
    : QObject(parent), m_previous(AlertPresenter::setShared(this))
{}

ScriptedAlertPresenter::~ScriptedAlertPresenter()
{
    // Presenters that overlap must be destroyed in reverse order, as each restores the one it
    // found.
    AlertPresenter::setShared(m_previous);
}

void ScriptedAlertPresenter::answer(int tag, int buttonIndex, const QStringList &texts)
{
    m_scripts[tag].append(Script{buttonIndex, {}, texts});
}

void ScriptedAlertPresenter::answerWithTitle(int tag, const QString &buttonTitle, const QStringList &texts)
{
    m_scripts[tag].append(Script{-1, buttonTitle, texts});
}

QList<int> ScriptedAlertPresenter::presentedTags() const
{
    QList<int> tags;
    for (const AlertRequest &r : m_presented)
        tags << r.tag;
    return tags;
}

void ScriptedAlertPresenter::present(const AlertRequest &request, QWidget *, Callback onAnswer)
{
    m_presented << anchored(request);
    Pending pending{request, std::move(onAnswer)};
    // Emitted before the scripts are looked up, so a directly connected slot can still queue an
    // answer for this alert. respond() would not find it yet.
    emit alertPresented(request.tag);
    auto it = m_scripts.find(request.tag);
    if (it == m_scripts.end() || it->isEmpty()) {
        m_pending << std::move(pending);
        return;
    }
    const Script script = it->takeFirst();
    const int index = script.title.isEmpty() ? script.index : request.indexOfButton(script.title);
    deliver(std::move(pending), index, script.texts);
}

bool ScriptedAlertPresenter::respond(int tag, int buttonIndex, const QStringList &texts)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].request.tag == tag) {
            deliver(m_pending.takeAt(i), buttonIndex, texts);
            return true;
        }
    }
    return false;
}

bool ScriptedAlertPresenter::isShowing(int tag) const
{
    if (m_answering.contains(tag))
        return true;
    for (const Pending &p : m_pending)
        if (p.request.tag == tag)
            return true;
    return false;
}

void ScriptedAlertPresenter::dismiss(int tag, int buttonIndex)
{
    // Each respond() removes one pending alert and its callback runs later, so the loop ends.
    while (respond(tag, buttonIndex, {})) {
    }
}

void ScriptedAlertPresenter::deliver(Pending pending, int index, QStringList texts)
{
    // Text fields the script leaves out keep the request's own text.
    for (int i = int(texts.size()); i < pending.request.textFields.size(); ++i)
        texts << pending.request.textFields[i].text;
    const int tag = pending.request.tag;
    m_answering << tag;
    // With this object as context, answers not yet delivered are dropped when the presenter is
    // destroyed.
    QTimer::singleShot(0, this, [this, pending = std::move(pending), index, texts]() {
        // Comes before the callback, which therefore no longer sees this alert as showing.
        m_answering.removeOne(pending.request.tag);
        AlertAnswer answer;
        answer.tag = pending.request.tag;
        answer.buttonIndex = index;
        answer.buttonTitle = pending.request.buttonTitles().value(index);
        answer.texts = texts;
        emit alertAnswered(answer.tag, index);
        if (pending.callback)
            pending.callback(answer);
    });
}

} // namespace zembo
