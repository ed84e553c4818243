#pragma once

#include "core/store/FileHandlerLoginDelegate.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QString>
#include <QUrl>

#include <memory>

class QLineEdit;

namespace zembo {

class BarItem;
class FileHandler;
class ServerDetailsViewControllerDelegate;
class Switch;
class TableTextCell;

// The form that connects to an FTP, FTPS, WebDAV (HTTP) or secure WebDAV (HTTPS) server:
// server, port, an optional user name and password, and a path. Connect checks the fields,
// builds the server URL from its parts, tests the login through a new store of the URL's
// scheme, saves the password when the authentication switch is on and hands the URL to the
// delegate, which closes the form and opens a tab on it.
//
//   auto *form = new ServerDetailsViewController(QStringLiteral("FTP"));
//   form->setDelegate(mainWindow);
//   list->navigationController()->pushScreen(form, true);
class ServerDetailsViewController : public Screen,
                                    public FileHandlerLoginDelegate,
                                    public TextFieldDelegate,
                                    private TableViewDataSource,
                                    private TableViewDelegate
{
    Q_OBJECT
public:
    // What the checks and the URL rule make of the typed values: the URL, or the alert's
    // message when a value is refused.
    struct ServerURL
    {
        QUrl url;
        QString error;
    };

    // The type is "FTP", "FTPS", "HTTP" or "HTTPS".
    explicit ServerDetailsViewController(const QString &type, QWidget *parent = nullptr);
    ~ServerDetailsViewController() override;

    static quint32 defaultPortForType(const QString &type);
    static QString schemeForType(const QString &type);
    // The port a text names: only digits, from 1 to 65535; anything else is 0 (none).
    static quint32 portNumberFromText(const QString &text);
    // A host name, an IPv4 address or an IPv6 address (with or without brackets).
    static bool isServerName(const QString &name);
    // The checks of Connect in their order, then the URL made from its parts (scheme, user,
    // host, port and path set apart, so no typed text can move into another part). With
    // the switch off FTP logs in as "anonymous" and WebDAV without a user.
    static ServerURL serverURL(const QString &type, const QString &serverName, quint32 portNumber,
                               bool authentication, const QString &userName, const QString &password,
                               const QString &serverPath);

    QString type() const { return m_type; }
    QString serverName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }
    quint32 portNumber() const { return m_portNumber; }
    void setPortNumber(quint32 port) { m_portNumber = port; }
    bool authentication() const { return m_authentication; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &name) { m_userName = name; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    QString serverPath() const { return m_serverPath; }
    void setServerPath(const QString &path) { m_serverPath = path; }
    ServerDetailsViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ServerDetailsViewControllerDelegate *delegate) { m_delegate = delegate; }
    FileHandler *fileHandler() const { return m_fileHandler.get(); }

    TableView *tableView() const { return m_table; }
    BarItem *connectItem() const { return m_connectItem; }
    TableTextCell *serverNameCell() const { return m_serverNameCell; }
    TableTextCell *portNumberCell() const { return m_portNumberCell; }
    TableTextCell *authenticationCell() const { return m_authenticationCell; }
    TableTextCell *userNameCell() const { return m_userNameCell; }
    TableTextCell *passwordCell() const { return m_passwordCell; }
    TableTextCell *serverPathCell() const { return m_serverPathCell; }
    QLineEdit *serverNameField() const { return m_serverNameField; }
    QLineEdit *portNumberField() const { return m_portNumberField; }
    Switch *authenticationField() const { return m_authenticationField; }
    QLineEdit *userNameField() const { return m_userNameField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QLineEdit *serverPathField() const { return m_serverPathField; }

    // Checks the fields, builds the URL and starts the login test.
    void connectAction();
    // The switch: shows or hides the user name and password rows.
    void anonymousLoginChangedEvent(bool on);
    // Scrolls the row of the field being edited to the top of the table when it is not in
    // full view.
    void keyboardDidShow();

    void fileHandlerLoggedInWithStatus(FileHandler *handler, bool ok) override;

    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
    void textFieldDidBeginEditing(QLineEdit *textField) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;
    bool textFieldShouldReturn(QLineEdit *textField) override;

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void loadView();
    TableTextCell *makeFieldCell(const QString &reuseIdentifier, const QString &label, QLineEdit *field);
    TableTextCell *cellOfField(const QLineEdit *field) const;
    IndexPath indexPathOfField(const QLineEdit *field) const;
    void takeFieldValues();
    void fillFields();
    void endEditingExcept(const QLineEdit *field);
    void showError(const QString &message);
    void fillSavedPassword();

    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    QString m_type;
    QString m_serverName;
    quint32 m_portNumber = 0;
    bool m_authentication = false;
    QString m_userName;
    QString m_password;
    QString m_serverPath;
    ServerDetailsViewControllerDelegate *m_delegate = nullptr;
    std::unique_ptr<FileHandler> m_fileHandler;

    TableView *m_table = nullptr;
    BarItem *m_connectItem = nullptr;
    TableTextCell *m_serverNameCell = nullptr;
    TableTextCell *m_portNumberCell = nullptr;
    TableTextCell *m_authenticationCell = nullptr;
    TableTextCell *m_userNameCell = nullptr;
    TableTextCell *m_passwordCell = nullptr;
    TableTextCell *m_serverPathCell = nullptr;
    QLineEdit *m_serverNameField = nullptr;
    QLineEdit *m_portNumberField = nullptr;
    Switch *m_authenticationField = nullptr;
    QLineEdit *m_userNameField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_serverPathField = nullptr;
};

} // namespace zembo
