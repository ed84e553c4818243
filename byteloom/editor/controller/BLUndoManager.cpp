/*
 * Moves steps between an undo and a redo stack. registerUndo files an entry in one of three
 * places: the inverse of a running step, the open group, or a new step. runStep serves both
 * directions, with the stacks swapped.
 */
#include "BLUndoManager.h"

#include "BLAssert.h"

#include <utility>

namespace byteloom {

void BLUndoManager::beginUndoGrouping()
{
    ++m_groupingLevel;
}

void BLUndoManager::endUndoGrouping()
{
    BL_ASSERT(m_groupingLevel > 0);
    // Nested groups merge into the outermost one, and a group without entries makes no step.
    if (--m_groupingLevel > 0)
        return;
    if (m_openGroup.empty())
        return;
    m_undoStack.push_back(std::move(m_openGroup));
    m_openGroup.clear();
    changed();
}

void BLUndoManager::registerUndo(Action action)
{
    BL_ASSERT(action != nullptr);
    // This must come before the redo stack is cleared, or undoing one step would discard the other
    // redo steps.
    if (m_collecting) {
        m_collecting->push_back(std::move(action));
        return;
    }
    const bool hadRedo = !m_redoStack.empty();
    m_redoStack.clear();
    if (m_groupingLevel > 0) {
        m_openGroup.push_back(std::move(action));
        if (hadRedo)
            changed();
        return;
    }
    m_undoStack.push_back(Group{std::move(action)});
    changed();
}

void BLUndoManager::undo()
{
    runStep(m_undoStack, m_redoStack, m_undoing);
}

void BLUndoManager::redo()
{
    runStep(m_redoStack, m_undoStack, m_redoing);
}

void BLUndoManager::runStep(std::vector<Group> &from, std::vector<Group> &to, bool &flag)
{
    if (m_groupingLevel > 0 || m_undoing || m_redoing || from.empty())
        return;
    // Iterating over a copy lets an observer add or remove observers. It may also empty the stack,
    // hence the second check.
    const auto observers = m_willUndoObservers;
    for (const auto &entry : observers)
        entry.second();
    if (from.empty())
        return;
    Group step = std::move(from.back());
    from.pop_back();
    Group inverse;
    flag = true;
    m_collecting = &inverse;
    // Clears the state even if an entry throws. Declared after inverse, it is destroyed first, so
    // m_collecting does not outlive its target.
    struct Reset
    {
        bool &flag;
        Group *&collecting;
        ~Reset()
        {
            flag = false;
            collecting = nullptr;
        }
    } reset{flag, m_collecting};
    for (auto it = step.rbegin(); it != step.rend(); ++it)
        (*it)();
    if (!inverse.empty())
        to.push_back(std::move(inverse));
    changed();
}

void BLUndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    m_openGroup.clear();
    changed();
}

int BLUndoManager::addWillUndoObserver(std::function<void()> observer)
{
    const int token = m_nextObserverToken++;
    m_willUndoObservers.emplace(token, std::move(observer));
    return token;
}

void BLUndoManager::removeWillUndoObserver(int token)
{
    m_willUndoObservers.erase(token);
}

void BLUndoManager::changed()
{
    if (m_changeCallback)
        m_changeCallback();
}

} // namespace byteloom
