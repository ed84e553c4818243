#pragma once

#include "BLController.h"
#include "BLUndoManager.h"
#include "ControllerTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace byteloom::test {

// Drives a controller as the editor does (typing in both modes with coalescing, the
// hexadecimal two-step, pastes, both delete keys, deleteSelection, touch and multi-range
// selections, replaceByteArray, mode switches, undo and redo) and keeps a std::vector model
// beside it: the bytes, the caret or selection each step leaves, the open typing run, and a
// snapshot per expected undo step. Every step is checked against the model; a mismatch goes
// to the failure callback.
class EditingHarness
{
public:
    using Next = std::function<std::uint64_t(std::uint64_t bound)>; // a number below bound
    using Fail = std::function<void(const std::string &message)>;

    EditingHarness(const BLByteArrayRef &document, std::vector<std::uint8_t> bytes, double lines, Fail fail);

    void step(Next next);
    // Undoes every step (checking each snapshot and ending at the fixture's bytes), then
    // redoes every step (ending at the final bytes).
    void unwindAndReplay();

    BLController &controller() { return *m_editor.controller; }
    std::size_t expectedUndoSteps() const { return m_undoSnapshots.size(); }

private:
    struct Run
    {
        bool open = false;
        std::uint64_t anchor = 0;
        std::uint64_t action = 0;
    };

    void typeInsert(const std::vector<std::uint8_t> &bytes, bool coalesce);
    void typeOverwrite(const std::vector<std::uint8_t> &bytes, std::uint64_t previous, bool coalesce);
    void hexSecondDigit(std::uint8_t value);
    void deleteKey(unsigned direction);
    void deleteSelection();
    void deleteSelectionModel(bool ok);
    void replaceAll(const std::vector<std::uint8_t> &bytes);
    void undo();
    void redo();
    void beginStep();
    void check(const char *what);
    void expect(bool ok, const std::string &message);
    std::vector<BLRange> cut(std::vector<BLRange> selection, BLRange range, std::uint64_t cursor) const;

    Editor m_editor;
    std::vector<std::uint8_t> m_model;
    std::vector<BLRange> m_selection{BLRange{0, 0}};
    bool m_overwrite = false;
    Run m_run;
    bool m_stepOpened = false;
    std::vector<std::vector<std::uint8_t>> m_undoSnapshots;
    std::vector<std::vector<std::uint8_t>> m_redoSnapshots;
    std::vector<std::uint8_t> m_initial;
    double m_lines;
    Fail m_fail;
    std::string m_lastStep;
};

} // namespace byteloom::test
