#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace byteloom {

// The hex editor's undo history. Entries are callables that share ownership of their
// arguments; entries registered between beginUndoGrouping and endUndoGrouping form one undo
// step, and an entry registered outside a group forms a step of its own. Undoing a step runs
// its entries newest first; whatever they register meanwhile becomes the step's redo, and
// redoing registers onto the undo stack in the same way without clearing the redo stack.
// Any other registration clears the redo stack. Main thread only.
class BLUndoManager
{
public:
    using Action = std::function<void()>;

    BLUndoManager() = default;
    BLUndoManager(const BLUndoManager &) = delete;
    BLUndoManager &operator=(const BLUndoManager &) = delete;

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_groupingLevel; }

    void registerUndo(Action action);

    bool canUndo() const { return !m_undoStack.empty(); }
    bool canRedo() const { return !m_redoStack.empty(); }
    // Both tell the will-undo observers first, then run the newest step. Nothing while a
    // group is open or the stack is empty.
    void undo();
    void redo();
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    void removeAllActions();

    std::size_t undoStepCount() const { return m_undoStack.size(); }
    std::size_t redoStepCount() const { return m_redoStack.size(); }

    // Told before every undo and redo (the controller ends typing coalescing there).
    int addWillUndoObserver(std::function<void()> observer);
    void removeWillUndoObserver(int token);
    // Told whenever canUndo or canRedo may have changed (the screen enables its buttons).
    void setChangeCallback(std::function<void()> callback) { m_changeCallback = std::move(callback); }

private:
    using Group = std::vector<Action>;
    void runStep(std::vector<Group> &from, std::vector<Group> &to, bool &flag);
    void changed();

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    Group m_openGroup;
    int m_groupingLevel = 0;
    bool m_undoing = false;
    bool m_redoing = false;
    Group *m_collecting = nullptr;
    std::map<int, std::function<void()>> m_willUndoObservers;
    int m_nextObserverToken = 1;
    std::function<void()> m_changeCallback;
};

} // namespace byteloom
