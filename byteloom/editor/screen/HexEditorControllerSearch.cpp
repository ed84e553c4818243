// The hex editor screen's search bar and go-to prompt, over HexEditorSearch.

#include "HexEditorController.h"

#include "BLController.h"
#include "BLLineCountingRepresenter.h"
#include "HexEditorSearch.h"

#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Toolbar.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace byteloom {

using zembo::localizedString;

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
    field.inputMethodHints = m_lineRep->lineNumberFormat() == BLLineNumberFormatHexadecimal
                                 ? Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText
                                 : Qt::ImhDigitsOnly;
    ask.textFields = {field};
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self](const zembo::AlertAnswer &answer) {
        if (!self || self->isSaving())
            return;
        const bool cancelled = answer.buttonIndex == 0;
        const std::optional<QString> text =
            answer.texts.isEmpty() ? std::nullopt : std::optional<QString>(answer.texts.first());
        const HexEditorSearch::GotoOutcome outcome = self->m_search->gotoByteIndexAnswer(text, cancelled);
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
    if (!m_searchActive) {
        m_searchbar->show();
        m_toolbar->hide();
    }
    m_searchActive = true;
    layoutViewsAnimated(false);
    m_searchbar->textField()->setFocus();
    m_searchbar->setShowsCancelButton(true, true);
}

void HexEditorController::cancelSearchBarEditing()
{
    if (!m_searchActive)
        return;
    m_search->cancelSearch();
    resetSearchBarColours();
    m_searchbar->setShowsCancelButton(false, true);
    m_searchbar->textField()->clearFocus();
    m_toolbar->show();
    m_searchbar->hide();
    m_searchActive = false;
    layoutViewsAnimated(false);
}

void HexEditorController::resetSearchBarColours()
{
    m_searchBarRed = false;
    m_searchbar->setBarTintColor(std::nullopt);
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
    resetSearchBarColours();
    const QString shown = m_search->searchBarTextDidChange(text);
    if (shown != text) {
        // The filtered text replaces what was typed without coming back here.
        const QSignalBlocker quiet(searchBar->textField());
        searchBar->setText(shown);
    }
}

void HexEditorController::searchBarSearchButtonClicked(zembo::SearchBar *searchBar)
{
    if (isSaving())
        return;
    resetSearchBarColours();
    m_search->searchBarSearchButtonClicked(searchBar->text());
}

void HexEditorController::searchBarSelectedScopeButtonIndexDidChange(zembo::SearchBar *searchBar, int index)
{
    m_search->searchBarSelectedScopeButtonIndexDidChange(index);
    resetSearchBarColours();
    const QSignalBlocker quiet(searchBar->textField());
    searchBar->setText(QString());
}

} // namespace byteloom
