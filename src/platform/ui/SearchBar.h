#pragma once

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAction;
class QLineEdit;
class QToolButton;

namespace zembo {

class SearchBar;
class SegmentedControl;

// What a search bar tells its screen. Everything is optional.
class SearchBarDelegate
{
public:
    virtual ~SearchBarDelegate() = default;
    virtual void searchBarTextDidChange(SearchBar *searchBar, const QString &text);
    virtual void searchBarSearchButtonClicked(SearchBar *searchBar);
    virtual void searchBarCancelButtonClicked(SearchBar *searchBar);
    virtual void searchBarSelectedScopeButtonIndexDidChange(SearchBar *searchBar, int index);
    virtual void searchBarTextDidBeginEditing(SearchBar *searchBar);
    // Asked when the field is about to take the keyboard; false keeps it from editing.
    virtual bool searchBarShouldBeginEditing(SearchBar *searchBar);
    virtual void searchBarTextDidEndEditing(SearchBar *searchBar);
};

// A search field with an optional Cancel button and, below it, optional scope buttons.
class SearchBar : public QWidget
{
    Q_OBJECT
public:
    explicit SearchBar(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QString placeholder() const;
    void setPlaceholder(const QString &text);
    QStringList scopeButtonTitles() const;
    void setScopeButtonTitles(const QStringList &titles);
    int selectedScopeButtonIndex() const;
    void setSelectedScopeButtonIndex(int index);
    bool showsScopeBar() const { return m_showsScope; }
    void setShowsScopeBar(bool shows);
    bool showsCancelButton() const { return m_showsCancel; }
    void setShowsCancelButton(bool shows, bool animated = false);
    SearchBarDelegate *delegate() const { return m_delegate; }
    void setDelegate(SearchBarDelegate *delegate) { m_delegate = delegate; }

    // The picture at the start of the field; a null image restores the magnifier.
    void setSearchIconImage(const QImage &image);
    QImage searchIconImage() const { return m_icon; }
    static QImage standardSearchIcon();

    // The bar's background colour (the scope buttons show it through); none: a light grey.
    std::optional<QColor> barTintColor() const { return m_barTint; }
    void setBarTintColor(const std::optional<QColor> &color);
    // The colour of the Cancel button and the scope buttons; none: the system blue.
    std::optional<QColor> tintColor() const { return m_tint; }
    void setTintColor(const std::optional<QColor> &color);

    QLineEdit *textField() const { return m_field; }
    QToolButton *cancelButton() const { return m_cancel; }
    SegmentedControl *scopeBar() const { return m_scope; }
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_field;
    QToolButton *m_cancel;
    SegmentedControl *m_scope;
    QAction *m_iconAction;
    QImage m_icon;
    SearchBarDelegate *m_delegate = nullptr;
    bool m_showsScope = false;
    bool m_showsCancel = false;
    std::optional<QColor> m_barTint;
    std::optional<QColor> m_tint;
};

} // namespace zembo
