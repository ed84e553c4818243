#include "BLUndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace byteloom {
namespace {

// A log that every action writes to; an action may register its own inverse.
struct Recorder
{
    BLUndoManager manager;
    std::string log;

    // Registers an action that appends name and then registers the opposite action.
    void registerNamed(const std::string &name)
    {
        manager.registerUndo([this, name] {
            log += name + (manager.isUndoing() ? "u" : "") + (manager.isRedoing() ? "r" : "") + " ";
            registerNamed(name);
        });
    }
};

TEST(BLUndoManager, GroupsRunNewestFirstAndBecomeOneRedoStep)
{
    Recorder r;
    r.manager.beginUndoGrouping();
    r.registerNamed("a");
    r.manager.beginUndoGrouping();
    r.registerNamed("b");
    r.manager.endUndoGrouping();
    EXPECT_FALSE(r.manager.canUndo()); // still inside the outer group
    r.manager.endUndoGrouping();
    r.registerNamed("c"); // outside a group: a step of its own
    EXPECT_EQ(r.manager.undoStepCount(), 2u);

    r.manager.undo();
    EXPECT_EQ(r.log, "cu ");
    r.manager.undo();
    EXPECT_EQ(r.log, "cu bu au ");
    EXPECT_FALSE(r.manager.canUndo());
    EXPECT_EQ(r.manager.redoStepCount(), 2u);

    r.log.clear();
    r.manager.redo(); // the inverse of the group, newest first again
    EXPECT_EQ(r.log, "ar br ");
    EXPECT_EQ(r.manager.undoStepCount(), 1u);
    EXPECT_EQ(r.manager.redoStepCount(), 1u); // redoing does not clear the redo stack
}

TEST(BLUndoManager, EmptyGroupsAreDroppedAndRegistrationClearsRedo)
{
    Recorder r;
    r.manager.beginUndoGrouping();
    r.manager.endUndoGrouping();
    EXPECT_FALSE(r.manager.canUndo());
    r.registerNamed("a");
    r.manager.undo();
    EXPECT_TRUE(r.manager.canRedo());
    r.registerNamed("b");
    EXPECT_FALSE(r.manager.canRedo());
    r.manager.undo();
    r.manager.undo(); // nothing left: no call, no crash
    EXPECT_EQ(r.log, "au bu ");
}

TEST(BLUndoManager, WillUndoIsToldBeforeTheActionRunsAndChangesAreReported)
{
    BLUndoManager manager;
    std::string log;
    int changes = 0;
    manager.setChangeCallback([&] { ++changes; });
    const int token = manager.addWillUndoObserver([&] { log += "will "; });
    manager.registerUndo([&] { log += "run "; });
    EXPECT_EQ(changes, 1);
    manager.undo();
    EXPECT_EQ(log, "will run ");
    EXPECT_FALSE(manager.canRedo()); // the action registered nothing: no redo step
    EXPECT_EQ(changes, 2);
    manager.removeWillUndoObserver(token);
    manager.registerUndo([&] { log += "again "; });
    manager.undo();
    EXPECT_EQ(log, "will run again ");
}

TEST(BLUndoManager, ArgumentsAreSharedAndAnEntryCanBeExtendedLater)
{
    BLUndoManager manager;
    auto record = std::make_shared<int>(1);
    int seen = 0;
    manager.registerUndo([record, &seen] { seen = *record; });
    *record = 5; // a registered typing record extended after registration
    std::weak_ptr<int> weak = record;
    record.reset();
    EXPECT_FALSE(weak.expired());
    manager.undo();
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(weak.expired()); // the step was dropped after it ran
    manager.registerUndo([] {});
    manager.removeAllActions();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
}

TEST(BLUndoManager, UndoWhileAGroupIsOpenDoesNothing)
{
    Recorder r;
    r.registerNamed("a");
    r.manager.beginUndoGrouping();
    r.manager.undo();
    r.manager.endUndoGrouping();
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(r.manager.canUndo());
}

} // namespace
} // namespace byteloom
