// The hex editor screen's search bar and go-to prompt, over HexEditorSearch.

#include "HexEditorController.h"

#include "BLController.h"
#include "BLLineCountingRepresenter.h"
#include "HexEditorSearch.h"

#include "platform/foundation/StringTable.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

namespace byteloom {

using zembo::localizedString;

// Prompts for a position and jumps to it once the user answers. The call returns while the prompt
// may still be open; the parsing, the jump and the choice of outcome happen in m_search when the
// callback runs.
void HexEditorController::gotoByteIndex()
{
    if (!m_loaded || isSaving())
        return;
    // The base follows the line numbers as they are now (a tap on the gutter switches it).
    m_search->setLineNumberFormat(int(m_lineRep->lineNumberFormat()));
    zembo::AlertRequest ask;
    ask.tag = kGotoTag;
    ask.message = m_search->gotoPrompt();
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("OK")};
    zembo::AlertTextField field;
    // The keyboard follows the same base as the prompt: hexadecimal input needs letters, so digits
    // are only preferred there, while the other formats accept nothing but digits.
    field.inputMethodHints = m_lineRep->lineNumberFormat() == BLLineNumberFormatHexadecimal
                                 ? Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText
                                 : Qt::ImhDigitsOnly;
    ask.textFields = {field};
    // The screen can be destroyed while the prompt is open, so the callback tests this guarded
    // pointer before touching anything. It also checks isSaving() again, because a save may have
    // started after the check above.
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self](const zembo::AlertAnswer &answer) {
        if (!self || self->isSaving())
            return;
        const bool cancelled = answer.buttonIndex == 0;
        // An answer without any text field is passed on as no text at all, which m_search can tell
        // apart from an empty string.
        const std::optional<QString> text =
            answer.texts.isEmpty() ? std::nullopt : std::optional<QString>(answer.texts.first());
        const HexEditorSearch::GotoOutcome outcome = self->m_search->gotoByteIndexAnswer(text, cancelled);
        // Only these two outcomes carry a message for the user; any other one ends the prompt
        // silently.
        if (outcome.kind == HexEditorSearch::GotoOutcome::Invalid ||
            outcome.kind == HexEditorSearch::GotoOutcome::DoesNotExist)
            self->showError(outcome.message);
    });
    zembo::AlertPresenter::shared().focusTextField(kGotoTag, 0);
}

void HexEditorController::showSearchbar()
{
    if (!m_loaded || isSaving())
        return;
    // Read before the flag is set: the bar slides in only when it was closed. Calling this with
    // the bar already open just lays out again and returns the focus to the field.
    const bool opening = !m_searchActive;
    m_searchActive = true;
    layoutViewsAnimated(false);
    if (opening)
        slideBarIn(m_searchbar, m_toolbar, searchBarInMs);
    m_searchbar->textField()->setFocus();
    m_searchbar->setShowsCancelButton(true, true);
    applyCancelButtonRule();
}

// Closes the bar and ends its search. The search is cancelled before updateSearchSpinner(), which
// asks m_search whether it is still searching and would otherwise keep the spinner turning.
void HexEditorController::cancelSearchBarEditing()
{
    if (!m_searchActive)
        return;
    // Cleared first: the field losing its focus below asks to close again.
    m_searchActive = false;
    m_search->cancelSearch();
    updateSearchSpinner();
    resetSearchBarColours();
    m_searchbar->setShowsCancelButton(false, true);
    m_searchbar->textField()->clearFocus();
    layoutViewsAnimated(false);
    slideBarIn(m_toolbar, m_searchbar, searchBarOutMs);
}

void HexEditorController::resetSearchBarColours()
{
    // The flag has to drop before applyCancelButtonRule() runs, since that method reads it and
    // would keep the button white.
    m_searchBarRed = false;
    m_searchbar->setBarTintColor(navigationBarTint());
    applyCancelButtonRule();
}

// Empty when the screen is not inside a navigation controller; the search bar is then given no
// tint of its own.
std::optional<QColor> HexEditorController::navigationBarTint() const
{
    const zembo::NavigationController *nav = navigationController();
    return nav ? nav->navigationBar()->barTintColor() : std::nullopt;
}

// The cancel button's colour: white on the red bar of a search without a match; black under
// a dark navigation bar (whose style is light); otherwise the search bar's own.
void HexEditorController::applyCancelButtonRule()
{
    // Stays empty when neither case applies, and the stored m_cancelButtonStyle is then put back.
    // The red bar is tested first, so it wins over a dark navigation bar.
    std::optional<QColor> tint;
    zembo::NavigationController *nav = navigationController();
    if (m_searchBarRed)
        tint = QColor(Qt::white);
    else if (nav && nav->navigationBar()->barStyle() == zembo::StatusBarStyle::Light)
        tint = QColor(Qt::black);
    m_searchbar->cancelButton()->setStyleSheet(
        tint ? QStringLiteral("QToolButton { color: %1; }").arg(tint->name()) : m_cancelButtonStyle);
}

// Brings the spinner in line with the search's present state, so it can be called after any step
// that may start or stop a search. Its place is worked out anew each time it is shown.
void HexEditorController::updateSearchSpinner()
{
    if (!m_searchSpinner)
        return;
    if (!m_search || !m_search->isSearching()) {
        m_searchSpinner->stopAnimating();
        m_searchSpinner->hide();
        return;
    }
    // At the end of the field, inside it.
    const QWidget *field = m_searchbar->textField();
    // A square 4 pixels clear of the field's edges: a field 30 high and 200 wide gives side 22,
    // placed at x 174 and y 4. The lower limit of 8 keeps it visible in a very low field.
    const int side = std::max(8, field->height() - 8);
    m_searchSpinner->setGeometry(field->width() - side - 4, (field->height() - side) / 2, side, side);
    m_searchSpinner->show();
    m_searchSpinner->raise();
    m_searchSpinner->startAnimating();
}

bool HexEditorController::searchBarShouldBeginEditing(zembo::SearchBar *)
{
    return true;
}

void HexEditorController::searchBarTextDidBeginEditing(zembo::SearchBar *searchBar)
{
    searchBar->setShowsCancelButton(true, true);
}

void HexEditorController::searchBarTextDidEndEditing(zembo::SearchBar *searchBar)
{
    // Losing the focus closes the bar only when nothing is typed, so a search text survives a tap
    // elsewhere. The focus is checked again in case the field has it back by now.
    if (searchBar->text().isEmpty() && m_searchActive && !m_searchbar->textField()->hasFocus())
        cancelSearchBarEditing();
}

void HexEditorController::searchBarCancelButtonClicked(zembo::SearchBar *)
{
    cancelSearchBarEditing();
}

void HexEditorController::searchBarTextDidChange(zembo::SearchBar *searchBar, const QString &text)
{
    if (isSaving())
        return;
    // Restored before the search sees the new text, so a colour set in response to that text is
    // not wiped out.
    resetSearchBarColours();
    const QString shown = m_search->searchBarTextDidChange(text);
    if (shown != text) {
        // The filtered text replaces what was typed without coming back here.
        const QSignalBlocker quiet(searchBar->textField());
        searchBar->setText(shown);
    }
    updateSearchSpinner();
}

void HexEditorController::searchBarSearchButtonClicked(zembo::SearchBar *searchBar)
{
    if (isSaving())
        return;
    resetSearchBarColours();
    m_search->searchBarSearchButtonClicked(searchBar->text());
    updateSearchSpinner();
}

void HexEditorController::searchBarSelectedScopeButtonIndexDidChange(zembo::SearchBar *searchBar, int index)
{
    m_search->searchBarSelectedScopeButtonIndexDidChange(index);
    updateSearchSpinner();
    resetSearchBarColours();
    // Emptying the field is part of the scope change; with its signals blocked it is not reported
    // as an edit by the user.
    const QSignalBlocker quiet(searchBar->textField());
    searchBar->setText(QString());
}

} // namespace byteloom
