/*
 * Runs random editing steps on a real controller and on a plain byte vector, and reports each
 * difference through a callback. A step calls the controller first, then predicts the outcome from
 * the model's old bytes and selection, and at the end check compares content, selection, line
 * figures and undo counts. The model keeps whole copies of the bytes as undo and redo snapshots,
 * and a run that tells which keystrokes share one undo step. After the random steps,
 * unwindAndReplay can undo everything and redo it again.
 */
#include "EditingHarness.h"

#include "BLBTreeByteArray.h"
#include "BLSharedMemoryByteSlice.h"

#include <algorithm>
#include <sstream>

namespace byteloom::test {

namespace {

BLByteArrayRef arrayOf(const std::vector<std::uint8_t> &bytes)
{
    auto array = BLBTreeByteArray::create();
    if (!bytes.empty())
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(bytes), BLRange{0, 0});
    return array;
}

std::string describe(const std::vector<BLRange> &ranges)
{
    std::ostringstream out;
    for (const BLRange &r : ranges)
        out << "{" << r.location << "," << r.length << "}";
    return out.str();
}

} // namespace

// The bytes must be the document's own content; the check made here reports a mismatch before any
// step runs.
EditingHarness::EditingHarness(const BLByteArrayRef &document, std::vector<std::uint8_t> bytes, double lines,
                               Fail fail)
    : m_editor(document, lines), m_model(std::move(bytes)), m_initial(m_model), m_lines(lines),
      m_fail(std::move(fail))
{
    check("start");
}

void EditingHarness::expect(bool ok, const std::string &message)
{
    if (!ok)
        m_fail(message + " after " + m_lastStep);
}

// Has to be called before the model's bytes change, as the snapshot is what undo returns to.
// Repeated calls within one step are harmless. Keystrokes that continue a run skip it, and need
// not clear the redo snapshots: undo and redo close the run, so none exist while one is open.
void EditingHarness::beginStep()
{
    // The first registration of a public entry opens one undo step: the state before it.
    if (m_stepOpened)
        return;
    m_stepOpened = true;
    m_undoSnapshots.push_back(m_model);
    m_redoSnapshots.clear();
}

// Predicts the selection after a range of bytes is taken out of it, without shifting offsets.
// Cutting {4, 2} from {0, 10} leaves {0, 4} and {6, 4}.
std::vector<BLRange> EditingHarness::cut(std::vector<BLRange> selection, BLRange range,
                                         std::uint64_t cursor) const
{
    std::vector<BLRange> result;
    for (const BLRange &r : selection) {
        if (!BLIntersectsRange(r, range)) {
            result.push_back(r);
            continue;
        }
        if (r.location < range.location)
            result.push_back({r.location, range.location - r.location});
        if (BLMaxRange(r) > BLMaxRange(range))
            result.push_back({BLMaxRange(range), BLMaxRange(r) - BLMaxRange(range)});
    }
    // A lone caret goes to the cursor even when it lay outside the range, which is how the caret
    // moves on past an overwritten byte.
    if (result.empty() || (result.size() == 1 && result[0].length == 0))
        return {BLRange{cursor, 0}};
    std::vector<BLRange> merged = BLOrganizeAndMergeRanges(result);
    std::vector<BLRange> nonEmpty;
    for (const BLRange &r : merged)
        if (r.length)
            nonEmpty.push_back(r);
    // Carets disappear beside real ranges; if nothing but carets is left, the first one stays.
    return nonEmpty.empty() ? std::vector<BLRange>{merged.front()} : nonEmpty;
}

// Models typing over a selection: the bytes replace the first range and the other ranges are
// deleted. Typing at caret 5 opens a run from 5 to 6; the next byte at 6 finds the run's end there
// and moves it to 7, so both undo together.
void EditingHarness::typeInsert(const std::vector<std::uint8_t> &bytes, bool coalesce)
{
    std::vector<BLRange> sel = BLOrganizeAndMergeRanges(m_selection);
    const bool caret = sel.size() == 1 && sel[0].length == 0;
    const bool ok = controller().insertDataReplacingPreviousBytesAllowUndoCoalescing(bytes, 0, coalesce);
    if (bytes.empty() && caret) {
        expect(!ok, "inserting nothing at a caret is refused");
        return;
    }
    expect(ok, "insert accepted");
    BLRange r = sel[0];
    std::vector<BLRange> others(sel.begin() + 1, sel.end());
    others.erase(std::remove_if(others.begin(), others.end(), [](BLRange x) { return x.length == 0; }),
                 others.end());
    if (!others.empty()) {
        beginStep();
        m_run.open = false;
        // Erased from the back so that the offsets still to come stay valid; the first range lies
        // before all of these and is not shifted.
        for (auto it = others.rbegin(); it != others.rend(); ++it)
            m_model.erase(m_model.begin() + it->location, m_model.begin() + BLMaxRange(*it));
    }
    // Closing the run here keeps this insertion from joining earlier typing; closing it again
    // below keeps later typing from joining this insertion.
    if (!coalesce)
        m_run.open = false;
    const std::uint64_t n = bytes.size();
    const bool pureInsertion = r.length == 0;
    if (pureInsertion && m_run.open && m_run.action == r.location) {
        m_run.action += n;
    } else {
        // If other ranges were deleted above, the step is already open and this adds no second
        // one.
        beginStep();
        m_run = Run{true, r.location, r.location + n};
    }
    if (!coalesce)
        m_run.open = false;
    m_model.erase(m_model.begin() + r.location, m_model.begin() + BLMaxRange(r));
    m_model.insert(m_model.begin() + r.location, bytes.begin(), bytes.end());
    m_selection = {BLRange{r.location + n, 0}};
}

// The caller must make sure that previous is not larger than the selection's start, or the
// subtraction wraps around. Passing 0 writes at the start, 1 rewrites the byte before it.
void EditingHarness::typeOverwrite(const std::vector<std::uint8_t> &bytes, std::uint64_t previous,
                                   bool coalesce)
{
    const std::uint64_t location = m_selection[0].location - previous;
    const BLRange range{location, bytes.size()};
    // Overwriting can't lengthen the content: with 10 bytes and location 8, two bytes fit and
    // three are refused, as is an empty write.
    const bool fits = !bytes.empty() && BLMaxRange(range) <= m_model.size();
    const bool ok =
        controller().insertDataReplacingPreviousBytesAllowUndoCoalescing(bytes, previous, coalesce);
    expect(ok == fits, "overwrite accepted only inside the content");
    if (!fits)
        return;
    if (!coalesce)
        m_run.open = false;
    // The second condition is for a second digit. Writing byte 5 leaves the run's end at 6;
    // rewriting byte 5 starts one before that end, and the end stays 6.
    if (m_run.open && (location == m_run.action || location + 1 == m_run.action)) {
        m_run.action = BLMaxRange(range);
    } else {
        beginStep();
        m_run = Run{true, location, BLMaxRange(range)};
    }
    if (!coalesce)
        m_run.open = false;
    std::copy(bytes.begin(), bytes.end(), m_model.begin() + location);
    m_selection = cut(m_selection, range, BLMaxRange(range));
}

void EditingHarness::hexSecondDigit(std::uint8_t value)
{
    // The hexadecimal column's second digit replaces the byte its first digit made.
    if (m_selection.size() != 1 || m_selection[0].length != 0 || m_selection[0].location == 0)
        return;
    if (m_overwrite) {
        typeOverwrite({value}, 1, true);
        return;
    }
    const std::uint64_t caret = m_selection[0].location;
    const bool ok = controller().insertDataReplacingPreviousBytesAllowUndoCoalescing({value}, 1, true);
    expect(ok, "second digit accepted");
    const BLRange removed{caret - 1, 1};
    // The replaced byte is taken off the run and the new one added, so both digits stay in one
    // undo step: a run from 5 to 6 shrinks to 5 and grows back to 6. If the run has no typed byte
    // left to give up, its start moves back as well.
    if (m_run.open && BLMaxRange(removed) == m_run.action) {
        if (m_run.action - 1 >= m_run.anchor)
            m_run.action -= 1;
        else
            m_run.anchor = m_run.action = caret - 1;
    } else {
        beginStep();
        m_run = Run{true, caret - 1, caret - 1};
    }
    m_run.action += 1; // the new byte continues the run
    m_model[caret - 1] = value;
    m_selection = {BLRange{caret, 0}};
}

void EditingHarness::deleteKey(unsigned direction)
{
    const bool ok = controller().deleteDirection(direction);
    if (m_overwrite) {
        expect(!ok, "delete keys do nothing in overwrite mode");
        return;
    }
    const std::vector<BLRange> sel = BLOrganizeAndMergeRanges(m_selection);
    // The two positions are equal only for a single caret. With anything selected, both delete
    // keys remove the selection, whatever the direction.
    if (sel.front().location != BLMaxRange(sel.back())) {
        deleteSelectionModel(ok);
        return;
    }
    const std::uint64_t caret = sel[0].location;
    BLRange range;
    if (direction == BLControllerDirectionLeft && caret > 0)
        range = {caret - 1, 1};
    else if (direction == BLControllerDirectionRight && caret < m_model.size())
        range = {caret, 1};
    else {
        expect(!ok, "delete at the edge does nothing");
        return;
    }
    expect(ok, "delete accepted");
    // Backspacing continues a run, even past its start: after typing at 5 and 6, three backspaces
    // take the end from 7 to 6, 5 and then 4, where the start follows. Repeated forward deletes at
    // caret 5 remove {5, 1}, which ends at 6 and not at the run's end 5, so each is a step of its
    // own.
    if (m_run.open && BLMaxRange(range) == m_run.action) {
        if (m_run.action - 1 >= m_run.anchor)
            m_run.action -= 1;
        else
            m_run.anchor = m_run.action = m_run.action - 1;
    } else {
        beginStep();
        m_run = Run{true, range.location, range.location};
    }
    m_model.erase(m_model.begin() + range.location);
    m_selection = {BLRange{range.location, 0}};
}

// Takes the controller's answer, since both the delete keys and deleteSelection end up here. The
// run is closed even if only carets are selected and nothing is deleted.
void EditingHarness::deleteSelectionModel(bool ok)
{
    m_run.open = false;
    const std::vector<BLRange> sel = BLOrganizeAndMergeRanges(m_selection);
    bool any = false;
    for (const BLRange &r : sel)
        any = any || r.length;
    expect(ok == any, "deleteSelection answers whether it deleted");
    if (!any)
        return;
    beginStep();
    for (auto it = sel.rbegin(); it != sel.rend(); ++it)
        m_model.erase(m_model.begin() + it->location, m_model.begin() + BLMaxRange(*it));
    m_selection = {BLRange{sel.front().location, 0}};
}

void EditingHarness::deleteSelection()
{
    const bool ok = controller().deleteSelection();
    if (m_overwrite) {
        expect(!ok, "deleteSelection does nothing in overwrite mode");
        return;
    }
    deleteSelectionModel(ok);
}

void EditingHarness::replaceAll(const std::vector<std::uint8_t> &bytes)
{
    const bool ok = controller().replaceByteArray(arrayOf(bytes));
    if (m_overwrite && bytes.size() != m_model.size()) {
        expect(!ok, "overwrite mode keeps the length");
        return;
    }
    expect(ok, "replace accepted");
    m_run.open = false;
    beginStep();
    m_model = bytes;
    // Ranges are cut at the new end: with 8 bytes left, {5, 6} becomes {5, 3}, and a range that
    // starts past 8 is dropped. If none survives, the caret goes to the end.
    std::vector<BLRange> clipped;
    for (const BLRange &r : m_selection) {
        if (BLMaxRange(r) <= m_model.size())
            clipped.push_back(r);
        else if (r.location <= m_model.size())
            clipped.push_back({r.location, m_model.size() - r.location});
    }
    std::vector<BLRange> merged = BLOrganizeAndMergeRanges(clipped);
    std::vector<BLRange> nonEmpty;
    for (const BLRange &r : merged)
        if (r.length)
            nonEmpty.push_back(r);
    if (nonEmpty.empty() && !merged.empty())
        nonEmpty.push_back(merged.front());
    if (nonEmpty.empty())
        nonEmpty.push_back({m_model.size(), 0});
    m_selection = nonEmpty;
}

void EditingHarness::undo()
{
    const bool ok = controller().undo();
    expect(ok == !m_undoSnapshots.empty(), "undo answers whether a step was left");
    if (!ok)
        return;
    m_run.open = false;
    m_redoSnapshots.push_back(m_model);
    m_model = m_undoSnapshots.back();
    m_undoSnapshots.pop_back();
    // The selection that an undo or redo brings back is not predicted but taken from the
    // controller, so that later steps start from the same place. The bytes and step counts are
    // still compared.
    m_selection = controller().selectedContentsRanges();
}

void EditingHarness::redo()
{
    const bool ok = controller().redo();
    expect(ok == !m_redoSnapshots.empty(), "redo answers whether a step was left");
    if (!ok)
        return;
    m_run.open = false;
    m_undoSnapshots.push_back(m_model);
    m_model = m_redoSnapshots.back();
    m_redoSnapshots.pop_back();
    m_selection = controller().selectedContentsRanges();
}

// Runs one random operation. next(n) has to answer a value below n, and the same sequence of
// answers gives the same steps. The state is written to m_lastStep before the operation, so a
// failure message shows what it started from.
void EditingHarness::step(Next next)
{
    m_stepOpened = false;
    const std::uint64_t op = next(16);
    const std::uint64_t length = m_model.size();
    std::ostringstream name;
    name << "op " << op << " len " << length << " sel " << describe(m_selection)
         << (m_overwrite ? " ow" : "");
    m_lastStep = name.str();
    const auto randomBytes = [&](std::uint64_t max) {
        std::vector<std::uint8_t> bytes(next(max + 1));
        for (auto &b : bytes)
            b = std::uint8_t(next(256));
        return bytes;
    };
    switch (op) {
    case 0:
    case 1:
    case 2:
        if (m_overwrite)
            typeOverwrite({std::uint8_t(next(256))}, 0, true);
        else
            typeInsert({std::uint8_t(next(256))}, true);
        break;
    case 3:
        hexSecondDigit(std::uint8_t(next(256)));
        break;
    case 4: {
        const auto bytes = randomBytes(40);
        if (m_overwrite)
            typeOverwrite(bytes, 0, false);
        else
            typeInsert(bytes, false);
        break;
    }
    case 5:
    case 6:
        deleteKey(op == 5 ? BLControllerDirectionLeft : BLControllerDirectionRight);
        break;
    case 7:
        deleteSelection();
        break;
    case 8: {
        // A touch selection: begin, continue, end.
        const std::uint64_t a = next(length + 1);
        const std::uint64_t b = next(length + 1);
        controller().setShouldExtendSelection(false);
        controller().beginSelectionWithEventForByteIndex(nullptr, a);
        controller().continueSelectionWithEventForByteIndex(nullptr, next(length + 1));
        controller().endSelectionWithEventForByteIndex(nullptr, b);
        // The index given to the continue call has no lasting effect; the begin and end indexes
        // alone decide the final selection.
        m_selection = {BLRange{std::min(a, b), std::max(a, b) - std::min(a, b)}};
        break;
    }
    case 9: {
        if (length < 4)
            break;
        // Picks two ranges with a gap between them, one in each half. With 10 bytes the first ends
        // at 5 at the latest, and the second starts at 6 or later and ends by 10.
        const std::uint64_t a = next(length / 2);
        const std::uint64_t la = 1 + next(length / 2 - a);
        const std::uint64_t b = length / 2 + 1 + next(length - length / 2 - 1);
        const std::uint64_t lb = 1 + next(length - b);
        if (a + la >= b || b + lb > length)
            break;
        m_selection = {BLRange{a, la}, BLRange{b, lb}};
        controller().setSelectedContentsRanges(m_selection);
        break;
    }
    case 10:
        replaceAll(randomBytes(length + 8));
        break;
    case 11:
        m_overwrite = !m_overwrite;
        controller().setInOverwriteMode(m_overwrite);
        m_run.open = false;
        break;
    case 12:
    case 13:
        undo();
        break;
    case 14:
        redo();
        break;
    default: {
        // Moving the caret leaves the run open, here as in the other selection cases. Whether
        // later typing continues it is decided by position alone.
        const std::uint64_t caret = next(length + 1);
        controller().setSelectedContentsRanges({BLRange{caret, 0}});
        m_selection = {BLRange{caret, 0}};
        break;
    }
    }
    check("step");
}

void EditingHarness::check(const char *what)
{
    BLController &c = controller();
    const std::uint64_t length = c.contentsLength();
    expect(length == m_model.size(), std::string(what) + ": length " + std::to_string(length) + " model " +
                                         std::to_string(m_model.size()));
    // Bytes are compared only if the lengths agree, as a differing length has already been
    // reported.
    if (length == m_model.size()) {
        std::vector<std::uint8_t> bytes(length);
        if (length)
            c.byteArray()->copyBytesRange(bytes.data(), {0, length});
        expect(bytes == m_model, std::string(what) + ": bytes differ from the model");
    }
    const std::vector<BLRange> selection = c.selectedContentsRanges();
    expect(selection == m_selection,
           std::string(what) + ": selection " + describe(selection) + " model " + describe(m_selection));
    expect(c.totalLineCount() == length / c.bytesPerLine() + 1, "line count");
    const BLLineRange lines = c.displayedLineRange();
    const double total = double(c.totalLineCount());
    expect(lines.location >= 0 && lines.location + lines.length <= total, "displayed range inside the lines");
    // A view taller than the content shows just the lines there are: 20 bytes make 2 lines, so a
    // view of 10 displays 2.
    expect(lines.length == std::min(m_lines, total), "displayed length");
    // Comparing the number of steps finds keystrokes that were joined or split differently, even
    // where the bytes agree.
    expect(m_editor.undo->undoStepCount() == m_undoSnapshots.size(),
           std::string(what) + ": undo steps " + std::to_string(m_editor.undo->undoStepCount()) + " model " +
               std::to_string(m_undoSnapshots.size()));
    expect(m_editor.undo->redoStepCount() == m_redoSnapshots.size(), std::string(what) + ": redo steps");
}

void EditingHarness::unwindAndReplay()
{
    m_lastStep = "unwinding";
    // The furthest state a redo can reach: steps undone before the unwinding count too.
    const std::vector<std::uint8_t> final = m_redoSnapshots.empty() ? m_model : m_redoSnapshots.front();
    while (!m_undoSnapshots.empty()) {
        const std::size_t before = m_undoSnapshots.size();
        undo();
        // A refused undo leaves the snapshots as they were, and without this return the loop would
        // never end.
        if (m_undoSnapshots.size() == before)
            return;
        check("undo");
    }
    expect(m_model == m_initial && controller().contentsLength() == m_initial.size(), "undo everything");
    // Asks the controller directly, because the model has no snapshot left to take back.
    expect(!controller().undo(), "nothing left to undo");
    while (!m_redoSnapshots.empty()) {
        const std::size_t before = m_redoSnapshots.size();
        redo();
        if (m_redoSnapshots.size() == before)
            return;
        check("redo");
    }
    expect(m_model == final, "redo everything");
}

} // namespace byteloom::test
