#pragma once

#include "places/PreferencePage.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QColor>
#include <QStringList>

#include <optional>

class QLabel;
class QLineEdit;

namespace zembo {

class Switch;
class TableTextCell;

// The "File Manager" page: listing and look preferences (stored paths, hidden files, trash,
// application names, song titles, grouping, sorting, folders on top, theme, search format,
// bar colour, thumbnails and their size limit). On the phone a Done button stores and closes;
// on the pad each switch (but Store Paths and Use Trash) and each choice is applied at once.
// When stored listing settings changed, the delegate is told to refresh the listings.
class FileManagerPreferencesViewController : public Screen,
                                             public PopoverContent,
                                             private PreferencePageFields
{
    Q_OBJECT
public:
    enum Row {
        SetOnExit,
        HiddenFiles,
        UseTrash,
        ShowAppNames,
        ShowSongTitles,
        FileGrouping,
        SortCriteria,
        SortOrder,
        FoldersOnTop,
        ThemeName,
        SearchTextFormat,
        TintColor,
        ShowThumbnails,
        ThumbnailLimit,
        RowCount
    };

    struct NamedColor
    {
        const char *name;
        qint64 value;
    };
    static constexpr qint64 kDefaultColor = 0x100000000LL;
    static constexpr qint64 kCustomColor = 0x200000000LL;
    static const QList<NamedColor> &colors();

    // The theme folders of the bundle, sorted by name.
    static QStringList themes();
    static QStringList sortCriteria();
    static QStringList sortOrders();
    static QStringList searchFormats();

    explicit FileManagerPreferencesViewController(QWidget *parent = nullptr);
    ~FileManagerPreferencesViewController() override;

    PreferencesViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesViewControllerDelegate *delegate) { m_delegate = delegate; }
    TableView *tableView() const override { return m_table; }
    TableTextCell *cell(Row row) const;
    Switch *switchOf(Row row) const;
    QLabel *choiceLabel(Row row) const;
    QLineEdit *thumbnailLimitField() const { return m_limitField; }

    void closePreferences();
    void updatePreferences();
    void doneAction() override;
    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDoneAndReload; }
    void applyChangesIfRequired();
    void choiceChanged();
    // Selects a row as a touch does.
    void selectRow(Row row);

    // Colours: the name of a TintColor value, its index in colors() (one past the list when
    // it is not there), and the colour it stands for (none for the default: no tint).
    static QString tintColorName(qint64 color);
    static quint32 tintColorIndexForColor(qint64 color);
    void updateTintColor();
    std::optional<QColor> currentTintColor() const;
    static std::optional<QColor> colorOf(qint64 value);
    qint64 tintColor() const { return m_tintColor; }
    quint32 tintColorIndex() const { return m_tintColorIndex; }

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

    void switchChanged(Row row, bool on);
    void refreshLabels();
    void configureControl(Row row);
    void takeControlValues();
    bool *flagOf(Row row);

    TableView *m_table;
    QList<TableTextCell *> m_cells;
    QList<QWidget *> m_controls;
    QLineEdit *m_limitField = nullptr;
    PreferencesViewControllerDelegate *m_delegate = nullptr;

    bool m_setOnExit = false;
    bool m_showHiddenFiles = false;
    bool m_useTrash = false;
    bool m_showAppNames = false;
    bool m_showSongTitles = false;
    bool m_fileGrouping = false;
    bool m_foldersOnTop = false;
    bool m_showThumbnails = false;
    quint64 m_thumbnailLimit = 0;
    quint32 m_sortCriteriaIndex = 0;
    quint32 m_sortOrderIndex = 0;
    quint32 m_themeIndex = 0;
    quint32 m_searchTextFormatIndex = 0;
    qint64 m_tintColor = kDefaultColor;
    quint32 m_tintColorIndex = 0;
};

} // namespace zembo
