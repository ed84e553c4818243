/*
 * Shows a results table in front of a host widget while a search is active, and reloads it when
 * the delegate agrees. It listens to the signals of the bar's field and scope buttons directly, so
 * the bar's own delegate stays free for other use. The host owns both this object and the table.
 */
#include "platform/ui/SearchDisplayController.h"

#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"

#include <QLineEdit>

namespace zembo {

SearchDisplayController::SearchDisplayController(SearchBar *searchBar, QWidget *host)
    : QObject(host), m_searchBar(searchBar), m_results(new TableView(TableView::Plain, host))
{
    m_results->setObjectName(QStringLiteral("searchResultsTableView"));
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->hide();
    connect(searchBar->textField(), &QLineEdit::textChanged, this, &SearchDisplayController::textChanged);
    connect(searchBar->scopeBar(), &SegmentedControl::valueChanged, this,
            &SearchDisplayController::scopeChanged);
}

void SearchDisplayController::setActive(bool active, bool)
{
    // A repeated call ends here, so activeChanged() reports real changes and the text is not
    // emptied twice.
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        m_results->show();
        m_results->raise();
    } else {
        m_results->hide();
        if (m_searchBar) {
            m_clearing = true;
            m_searchBar->setText(QString());
            m_clearing = false;
        }
    }
    // Emitted last, when the table and the bar's text are already in their new state.
    emit activeChanged(active);
}

void SearchDisplayController::textChanged(const QString &text)
{
    if (!m_active || m_clearing || !m_delegate)
        return;
    if (m_delegate->searchDisplayControllerShouldReloadTableForSearchString(this, text))
        m_results->reloadData();
}

void SearchDisplayController::scopeChanged(int scope)
{
    if (!m_active || !m_delegate)
        return;
    if (m_delegate->searchDisplayControllerShouldReloadTableForSearchScope(this, scope))
        m_results->reloadData();
}

} // namespace zembo
