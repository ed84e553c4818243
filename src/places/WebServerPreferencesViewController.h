#pragma once

#include "places/PreferencePage.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QStringList>

class QLabel;
class QLineEdit;

namespace zembo {

class Switch;
class TableTextCell;

// The "Web Server" page: the built-in web server's port, login switch, login mode (Basic or
// Digest), user name and password (kept in the keyring), and the folder it shares. The mode,
// user name and password rows show only while the login is on.
class WebServerPreferencesViewController : public Screen, public PopoverContent, private PreferencePageFields
{
    Q_OBJECT
public:
    enum Row { Port, Authentication, AuthenticationMode, Username, Password };

    // "Basic" and "Digest", localized.
    static QStringList modeLabels();
    // The port a text names: 1 to 5 digits from 1 to 65535, else 0.
    static int portFromText(const QString &text);

    explicit WebServerPreferencesViewController(QWidget *parent = nullptr);
    ~WebServerPreferencesViewController() override;

    PreferencesViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PreferencesViewControllerDelegate *delegate) { m_delegate = delegate; }
    TableView *tableView() const override { return m_table; }
    QLineEdit *serverPortField() const { return m_serverPortField; }
    Switch *serverAuthenticationField() const { return m_serverAuthenticationField; }
    QLabel *serverAuthenticationModeField() const { return m_serverAuthenticationModeField; }
    QLineEdit *serverUsernameField() const { return m_serverUsernameField; }
    QLineEdit *serverPasswordField() const { return m_serverPasswordField; }
    QLineEdit *sharedFolderField() const { return m_sharedFolderField; }
    bool isUpdating() const { return m_updating; }
    quint32 serverAuthenticationModeIndex() const { return m_serverAuthenticationModeIndex; }

    void closePreferences();
    // Stores; false (after an alert) when a value was refused.
    bool updatePreferences();
    void doneAction() override;
    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDoneAndReload; }
    void applyChangesIfRequired();
    void serverAuthenticationChanged(bool on);
    void choiceChanged();
    // Selects a row of the first section as a touch does.
    void selectRow(Row row);

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

    TableTextCell *cellAt(IndexPath indexPath) const;
    void configure(TableTextCell *cell);
    void takeFieldValues();
    void showError(const QString &message);

    TableView *m_table;
    bool m_updating = false;
    TableTextCell *m_serverPortCell;
    QLineEdit *m_serverPortField;
    TableTextCell *m_serverAuthenticationCell;
    Switch *m_serverAuthenticationField;
    TableTextCell *m_serverAuthenticationModeCell;
    QLabel *m_serverAuthenticationModeField;
    TableTextCell *m_serverUsernameCell;
    QLineEdit *m_serverUsernameField;
    TableTextCell *m_serverPasswordCell;
    QLineEdit *m_serverPasswordField;
    TableTextCell *m_sharedFolderCell;
    QLineEdit *m_sharedFolderField;
    PreferencesViewControllerDelegate *m_delegate = nullptr;

    QString m_serverPort;
    bool m_serverAuthentication = false;
    quint32 m_serverAuthenticationModeIndex = 0;
    QString m_serverUsername;
    QString m_serverPassword;
    QString m_sharedFolder;
};

} // namespace zembo
