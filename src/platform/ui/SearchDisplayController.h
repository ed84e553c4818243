#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace zembo {

class SearchBar;
class SearchDisplayController;
class TableView;

// What a search display asks its owner: whether the results table reloads now after the
// search text or the selected scope changed.
class SearchDisplayDelegate
{
public:
    virtual ~SearchDisplayDelegate() = default;
    virtual bool searchDisplayControllerShouldReloadTableForSearchString(SearchDisplayController *controller,
                                                                         const QString &text) = 0;
    virtual bool searchDisplayControllerShouldReloadTableForSearchScope(SearchDisplayController *controller,
                                                                        int scope) = 0;
};

// A search over a search bar with its own results table. The results table is a hidden child
// of the host widget; while the display is active it is shown in front and every change of
// the bar's text or scope asks the delegate whether it reloads. The owner places the table.
class SearchDisplayController : public QObject
{
    Q_OBJECT
public:
    SearchDisplayController(SearchBar *searchBar, QWidget *host);

    SearchBar *searchBar() const { return m_searchBar; }
    TableView *searchResultsTableView() const { return m_results; }
    bool isActive() const { return m_active; }
    // Inactive again, the text is emptied and the results table hidden.
    void setActive(bool active, bool animated);
    SearchDisplayDelegate *delegate() const { return m_delegate; }
    void setDelegate(SearchDisplayDelegate *delegate) { m_delegate = delegate; }

signals:
    void activeChanged(bool active);

private:
    void textChanged(const QString &text);
    void scopeChanged(int scope);

    QPointer<SearchBar> m_searchBar;
    TableView *m_results;
    SearchDisplayDelegate *m_delegate = nullptr;
    bool m_active = false;
    bool m_clearing = false;
};

} // namespace zembo
