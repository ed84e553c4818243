/*
 * Shows a form for an FTP or HTTP type server, tests the login and hands the resulting URL to a
 * delegate. Field texts are copied into members when an edit ends, when the form disappears and
 * before connecting, and fillFields() writes them back. connectAction() turns the members into a
 * URL, creates a store for it and starts the login; the store answers in
 * fileHandlerLoggedInWithStatus(), which saves the password and calls the delegate. The table
 * shows fixed cells made once in loadView(), and the authentication switch decides whether the
 * user and password rows are among them.
 */
#include "remote/ui/ServerDetailsViewController.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandler.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/ui/TableTextCell.h"
#include "platform/foundation/StringTable.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"
#include "remote/ServerDetailsViewControllerDelegate.h"

#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace zembo {

namespace {

constexpr int kPopoverWidth = 320;
// Height the form gains or loses with the user name and password rows.
constexpr int kAuthenticationRowsHeight = 100;
const QSize kControlSize(200, 25);

// The return key a field shows (kept for the input method and for tests).
void setReturnKey(QLineEdit *field, const char *key)
{
    field->setProperty("returnKeyType", QString::fromLatin1(key));
}

// Turns "[::1]" into "::1". Other text, including a bare "[]", comes back unchanged.
QString withoutBrackets(const QString &name)
{
    if (name.size() > 2 && name.startsWith(u'[') && name.endsWith(u']'))
        return name.mid(1, name.size() - 2);
    return name;
}

} // namespace

// ---------------------------------------------------------------- rules without widgets

quint32 ServerDetailsViewController::defaultPortForType(const QString &type)
{
    // FTPS shares port 21 with FTP; it does not use 990, the port of implicit TLS.
    if (type == QLatin1String("FTP") || type == QLatin1String("FTPS"))
        return 21;
    if (type == QLatin1String("HTTP"))
        return 80;
    if (type == QLatin1String("HTTPS"))
        return 443;
    // An unknown type gets 0, which serverURL() refuses as a port.
    return 0;
}

QString ServerDetailsViewController::schemeForType(const QString &type)
{
    if (type == QLatin1String("FTP"))
        return QStringLiteral("ftp");
    if (type == QLatin1String("FTPS"))
        return QStringLiteral("ftps");
    if (type == QLatin1String("HTTP"))
        return QStringLiteral("http");
    if (type == QLatin1String("HTTPS"))
        return QStringLiteral("https");
    // An empty scheme makes serverURL() report an invalid URL and fillSavedPassword() give up.
    return QString();
}

quint32 ServerDetailsViewController::portNumberFromText(const QString &text)
{
    // Zero stands for "no valid port": "8080" gives 8080, while an empty text, "21a" and "70000"
    // give 0. Five digits at most also keep toUInt() from overflowing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return 0;
    const quint32 port = text.toUInt();
    return port <= 65535 ? port : 0;
}

bool ServerDetailsViewController::isServerName(const QString &name)
{
    // Literal addresses are tried first, with or without brackets; what is left must be a host
    // name.
    const QString bare = withoutBrackets(name);
    QHostAddress address;
    if (address.setAddress(bare))
        return address.protocol() == QAbstractSocket::IPv4Protocol ||
               (address.protocol() == QAbstractSocket::IPv6Protocol && bare.contains(u':'));
    // Brackets belong to addresses, so "[host9]" is refused.
    if (bare != name)
        return false;
    // A host name: labels of letters, digits, "-" and "_" (not at either end), 63 at most,
    // joined by dots; names of other scripts in their ASCII form.
    const QByteArray ace = QUrl::toAce(name);
    // toAce() gives an empty result for a name it cannot convert. The limit of 253 applies to the
    // ASCII form, which can be longer than the typed name.
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    // One character, up to 61 more and a last one make the 63 allowed; the optional group lets a
    // label of one character pass. Splitting keeps empty parts, so an empty label fails here too.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    for (const QString &part : QString::fromLatin1(ace).split(u'.')) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

ServerDetailsViewController::ServerURL
ServerDetailsViewController::serverURL(const QString &type, const QString &serverName, quint32 portNumber,
                                       bool authentication, const QString &userName, const QString &password,
                                       const QString &serverPath)
{
    if (serverName.isEmpty())
        return {{}, localizedString("The server name must not be empty.")};
    if (portNumber == 0 || portNumber > 65535)
        return {{}, localizedString("Please enter a valid port number.")};
    if (authentication && userName.isEmpty())
        return {{}, localizedString("The user name must not be empty.")};
    if (authentication && password.isEmpty())
        return {{}, localizedString("The password must not be empty.")};

    // The path gets a slash at both ends, as it names a folder: an empty one becomes "/" and "pub"
    // becomes "/pub/".
    QString path = serverPath.isEmpty() ? QStringLiteral("/") : serverPath;
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    if (!path.endsWith(u'/'))
        path.append(u'/');
    const QString scheme = schemeForType(type);
    // With authentication off a typed user name is ignored. The FTP types then log in as
    // "anonymous", while the HTTP types carry no user at all.
    QString user = authentication ? userName : QString();
    if (user.isEmpty() && (type == QLatin1String("FTP") || type == QLatin1String("FTPS")))
        user = QStringLiteral("anonymous");

    // The text shown when the server name is refused: the parts as typed, never a password.
    const QString typed = QStringLiteral("%1://%2%3:%4%5")
                              .arg(scheme, user.isEmpty() ? QString() : user + u'@', serverName)
                              .arg(portNumber)
                              .arg(path);
    // Captures typed by reference, so it may be used only inside this call.
    const auto invalid = [&typed] {
        return ServerURL{{}, localizedString("URL is invalid:\n: %1").arg(typed)};
    };
    if (scheme.isEmpty() || !isServerName(serverName))
        return invalid();

    QUrl url;
    // DecodedMode takes the typed text literally and lets QUrl encode it. A user "a@b" does not
    // split the address, and a "?" or "#" in the path stays part of the path.
    url.setScheme(scheme);
    if (!user.isEmpty())
        url.setUserName(user, QUrl::DecodedMode);
    url.setHost(withoutBrackets(serverName), QUrl::DecodedMode);
    url.setPort(int(portNumber));
    url.setPath(path, QUrl::DecodedMode);
    // QUrl has the last word, since it can still reject parts that passed the checks above.
    if (!url.isValid() || url.host().isEmpty())
        return invalid();
    return {url, {}};
}

// ---------------------------------------------------------------- the form

ServerDetailsViewController::ServerDetailsViewController(const QString &type, QWidget *parent)
    : Screen(parent), m_type(type), m_portNumber(defaultPortForType(type))
{
    setObjectName(QStringLiteral("ServerDetailsViewController"));
    setTitle(localizedString("%1 Server").arg(type));
    m_connectItem = new BarItem(localizedString("Connect"), this);
    m_connectItem->setStyle(BarItem::Done);
    connect(m_connectItem, &BarItem::triggered, this, &ServerDetailsViewController::connectAction);
    navigationItem()->setRightBarButtonItem(m_connectItem);
    // loadView() ends by filling the fields, so m_portNumber must be set by then; an HTTPS form
    // starts with 443.
    loadView();
}

ServerDetailsViewController::~ServerDetailsViewController()
{
    // The table is a child and is destroyed after the members of this class, so its links back to
    // the form are cut here.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    // The form may close from inside the store's report: the store goes once that returns.
    if (m_fileHandler) {
        // The store outlives the form until the event loop deletes it, so a late report must not
        // reach a form that is gone.
        m_fileHandler->setLoginDelegate(nullptr);
        m_fileHandler.release()->deleteLater();
    }
}

// Sets up what the five text rows share. The form becomes the cell's delegate, which is how the
// textField methods below are reached. Callers add their own input hints to the ones set here and
// must do so afterwards.
TableTextCell *ServerDetailsViewController::makeFieldCell(const QString &reuseIdentifier,
                                                          const QString &label, QLineEdit *field)
{
    auto *cell = new TableTextCell(reuseIdentifier, this);
    cell->label()->setText(label);
    field->resize(kControlSize);
    cell->setDetailView(field);
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               Qt::ImhLatinOnly);
    setReturnKey(field, "Next");
    cell->setDelegate(this);
    return cell;
}

void ServerDetailsViewController::loadView()
{
    m_table = new TableView(TableView::Grouped, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);

    m_serverNameField = new QLineEdit;
    m_serverNameField->setObjectName(QStringLiteral("serverNameField"));
    // This row and the path row have no label and rely on placeholder text.
    m_serverNameCell = makeFieldCell(QStringLiteral("serverNameCell_ID"), QString(), m_serverNameField);
    m_serverNameField->setPlaceholderText(localizedString("Server Address"));

    m_portNumberField = new QLineEdit;
    m_portNumberField->setObjectName(QStringLiteral("portNumberField"));
    m_portNumberCell =
        makeFieldCell(QStringLiteral("portNumberCell_ID"), localizedString("Port"), m_portNumberField);
    m_portNumberField->setInputMethodHints(m_portNumberField->inputMethodHints() | Qt::ImhPreferNumbers);

    m_authenticationCell = new TableTextCell(QStringLiteral("anonymousLoginCell_ID"), this);
    m_authenticationCell->label()->setText(localizedString("Authentication"));
    m_authenticationField = new Switch;
    m_authenticationField->setObjectName(QStringLiteral("authenticationField"));
    m_authenticationField->resize(kControlSize);
    m_authenticationCell->setDetailView(m_authenticationField);
    connect(m_authenticationField, &Switch::toggled, this,
            &ServerDetailsViewController::anonymousLoginChangedEvent);

    m_userNameField = new QLineEdit;
    m_userNameField->setObjectName(QStringLiteral("userNameField"));
    m_userNameCell =
        makeFieldCell(QStringLiteral("userNameCell_ID"), localizedString("Username"), m_userNameField);

    m_passwordField = new QLineEdit;
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordCell =
        makeFieldCell(QStringLiteral("passwordCell_ID"), localizedString("Password"), m_passwordField);
    // Set after makeFieldCell(), and combined with its hints so that those are kept.
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setInputMethodHints(m_passwordField->inputMethodHints() | Qt::ImhSensitiveData |
                                         Qt::ImhHiddenText);

    m_serverPathField = new QLineEdit;
    m_serverPathField->setObjectName(QStringLiteral("serverPathField"));
    // Shares its reuse identifier with the server name row. The table's pool can therefore hand
    // out either cell for it, which is why tableViewCellForRowAtIndexPath() keeps taking cells
    // until it meets the one it wants.
    m_serverPathCell = makeFieldCell(QStringLiteral("serverNameCell_ID"), QString(), m_serverPathField);
    m_serverPathField->setPlaceholderText(localizedString("Path"));
    // Return in the last field connects, so "Next" from makeFieldCell() is replaced.
    setReturnKey(m_serverPathField, "Go");

    // The cells are children of the form and would otherwise appear with it before the table
    // places them. The user and password rows are not asked for while authentication is off.
    for (TableTextCell *cell : {m_serverNameCell, m_portNumberCell, m_authenticationCell, m_userNameCell,
                                m_passwordCell, m_serverPathCell})
        cell->hide();

    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setEditing(true, false);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    fillFields();
}

// ---------------------------------------------------------------- values

void ServerDetailsViewController::fillFields()
{
    m_serverNameField->setText(m_serverName);
    m_portNumberField->setText(QString::number(m_portNumber));
    m_userNameField->setText(m_userName);
    m_passwordField->setText(m_password);
    m_serverPathField->setText(m_serverPath);
    // The switch is being set from m_authentication, so its signal must not come back as a change
    // made by the user.
    const QSignalBlocker quiet(m_authenticationField);
    m_authenticationField->setOn(m_authentication);
}

void ServerDetailsViewController::takeFieldValues()
{
    // The switch is not read here because anonymousLoginChangedEvent() keeps m_authentication
    // current. Port text that is not valid is stored as 0.
    m_serverName = m_serverNameField->text();
    m_portNumber = portNumberFromText(m_portNumberField->text());
    m_userName = m_userNameField->text();
    m_password = m_passwordField->text();
    m_serverPath = m_serverPathField->text();
}

void ServerDetailsViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    // Writes the members back into the fields, including what viewWillDisappear() took from them.
    fillFields();
    m_table->reloadData();
    m_serverNameField->setFocus();
}

void ServerDetailsViewController::viewWillDisappear(bool animated)
{
    takeFieldValues();
    Screen::viewWillDisappear(animated);
}

// ---------------------------------------------------------------- connecting

void ServerDetailsViewController::showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message), this, {});
}

void ServerDetailsViewController::connectAction()
{
    // Open edits end first, then the fields are read, so text still being typed counts in this
    // attempt.
    endEditingExcept(nullptr);
    takeFieldValues();
    const ServerURL made =
        serverURL(m_type, m_serverName, m_portNumber, m_authentication, m_userName, m_password, m_serverPath);
    if (!made.error.isEmpty()) {
        showError(made.error);
        return;
    }
    // The store is asked for only when the URL is an FTP or WebDAV one.
    if (!URLOperations::isFTPURL(made.url) && !URLOperations::isWebDAVURL(made.url))
        return;
    std::unique_ptr<FileHandler> store = FileHandlerRegistry::fileHandlerForURL(made.url);
    if (!store)
        return;
    // Disabled while a login runs, so that a second one cannot be started from the button. A
    // failed login enables it again.
    m_connectItem->setEnabled(false);
    // The store of an earlier attempt is detached before it is replaced, and deleted later in case
    // one of its calls is still on the stack.
    if (m_fileHandler) {
        m_fileHandler->setLoginDelegate(nullptr);
        m_fileHandler.release()->deleteLater();
    }
    m_fileHandler = std::move(store);
    // Set before the login starts, so that a report that comes at once finds its receiver.
    m_fileHandler->setLoginDelegate(this);
    // The store's questions and failures appear over the form.
    m_fileHandler->setCurrentController(this);
    // With authentication off a null password is passed, even if the hidden field still holds
    // text.
    m_fileHandler->loginToURLWithPassword(made.url, m_authentication ? m_password : QString());
}

void ServerDetailsViewController::fileHandlerLoggedInWithStatus(FileHandler *handler, bool ok)
{
    // Reports from a store that has since been replaced are ignored.
    if (!handler || handler != m_fileHandler.get())
        return;
    if (!ok) {
        // The store has shown why.
        m_connectItem->setEnabled(true);
        return;
    }
    // The store's directory URL is used from here on, both as the key of the saved password and
    // for the delegate, in place of the URL built from the form.
    const QUrl url = handler->directoryURL();
    // Saved only after the login has succeeded, so a mistyped password does not replace a good
    // one.
    if (m_authentication) {
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(m_password, KeychainItemWrapper::ValueData);
    }
    // Copied to a local, since the delegate may destroy the form during the call below.
    const QString password = m_password;
    m_password.clear();
    // The delegate closes the form: nothing of it is touched after this.
    if (ServerDetailsViewControllerDelegate *delegate = m_delegate)
        delegate->connectToURLWithPassword(url, password);
    else
        m_connectItem->setEnabled(true);
}

// ---------------------------------------------------------------- switch

void ServerDetailsViewController::anonymousLoginChangedEvent(bool on)
{
    // Leaves when nothing changed, as the height would otherwise be adjusted twice for one state.
    if (on == m_authentication)
        return;
    m_authentication = on;
    // The first change starts from the real height because no preferred size is set yet. A form
    // 300 high asks for 400 when the switch goes on and for 300 when it goes off again.
    const int base = preferredContentSize().isEmpty() ? height() : preferredContentSize().height();
    setPreferredContentSize(QSize(
        kPopoverWidth, std::max(0, base + (on ? kAuthenticationRowsHeight : -kAuthenticationRowsHeight))));
    if (!on) {
        // Hidden rows end their editing; their text stays for when the switch goes on again.
        for (TableTextCell *cell : {m_userNameCell, m_passwordCell}) {
            // Off and on again ends an edit in the row but leaves it editable for its next
            // appearance.
            cell->setEditingMode(false);
            cell->setEditingMode(true);
        }
    }
    // The second section changes between one row and three, so the table has to ask again.
    m_table->reloadData();
}

// ---------------------------------------------------------------- fields

TableTextCell *ServerDetailsViewController::cellOfField(const QLineEdit *field) const
{
    if (field == m_serverNameField)
        return m_serverNameCell;
    if (field == m_portNumberField)
        return m_portNumberCell;
    if (field == m_userNameField)
        return m_userNameCell;
    if (field == m_passwordField)
        return m_passwordCell;
    if (field == m_serverPathField)
        return m_serverPathCell;
    // A field that is not one of the five has no cell; textFieldShouldReturn() checks for this.
    return nullptr;
}

IndexPath ServerDetailsViewController::indexPathOfField(const QLineEdit *field) const
{
    // These positions must agree with tableViewCellForRowAtIndexPath(). The switch is row 0 of
    // section 1, and rows 1 and 2 there exist only with authentication on. Any field not tested
    // for is taken to be the path.
    if (field == m_serverNameField)
        return {0, 0};
    if (field == m_portNumberField)
        return {0, 1};
    if (field == m_userNameField)
        return {1, 1};
    if (field == m_passwordField)
        return {1, 2};
    return {2, 0};
}

// Passing null ends the edits in all five fields, as connectAction() does.
void ServerDetailsViewController::endEditingExcept(const QLineEdit *field)
{
    for (QLineEdit *other :
         {m_serverNameField, m_portNumberField, m_userNameField, m_passwordField, m_serverPathField}) {
        if (other == field)
            continue;
        TableTextCell *cell = cellOfField(other);
        cell->setEditingMode(false);
        cell->setEditingMode(true);
    }
}

bool ServerDetailsViewController::textFieldShouldBeginEditing(QLineEdit *textField)
{
    // Moving into one field ends the edit in the others, so their values are taken over before
    // typing starts here.
    endEditingExcept(textField);
    return m_table->isEditing();
}

void ServerDetailsViewController::textFieldDidBeginEditing(QLineEdit *)
{
    keyboardDidShow();
}

void ServerDetailsViewController::keyboardDidShow()
{
    for (QLineEdit *field :
         {m_serverNameField, m_portNumberField, m_userNameField, m_passwordField, m_serverPathField}) {
        if (!field->hasFocus())
            continue;
        // Without authentication these rows are not in the table, so there is nothing to scroll
        // to.
        if ((field == m_userNameField || field == m_passwordField) && !m_authentication)
            return;
        // A row already in full view stays where it is (the whole form usually fits).
        const IndexPath p = indexPathOfField(field);
        // The row's rectangle is in content coordinates, and subtracting the scroll offset gives
        // its place in the viewport. A row at 500 with an offset of 200 sits at 300, so a viewport
        // 280 high does not contain it and the table scrolls.
        const QRectF row = m_table->rectForRowAtIndexPath(p).translated(0, -m_table->contentOffset());
        if (!m_table->isVisible() || QRectF(m_table->viewport()->rect()).contains(row))
            return;
        m_table->scrollToRowAtIndexPath(p, TableView::ScrollTop, true);
        return;
    }
}

void ServerDetailsViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    // The member must be updated before fillSavedPassword() runs, because that method looks at the
    // members and not at the fields.
    if (textField == m_serverNameField)
        m_serverName = textField->text();
    else if (textField == m_portNumberField)
        m_portNumber = portNumberFromText(textField->text());
    else if (textField == m_userNameField)
        m_userName = textField->text();
    else if (textField == m_passwordField)
        m_password = textField->text();
    else if (textField == m_serverPathField)
        m_serverPath = textField->text();
    fillSavedPassword();
    m_table->viewport()->update();
}

// With server and user given and no password typed, the password saved for that account.
void ServerDetailsViewController::fillSavedPassword()
{
    // A typed password is never replaced, and without a server and a user there is no account to
    // look up.
    if (m_serverName.isEmpty() || m_userName.isEmpty() || !m_password.isEmpty())
        return;
    // "anonymous" is the name serverURL() fills in for FTP without authentication, so no saved
    // password is sought for it.
    if (m_userName == QLatin1String("anonymous") || !isServerName(m_serverName))
        return;
    // The lookup URL is built like the one in serverURL() but without a path. An invalid port,
    // held as 0, is simply left out.
    QUrl url;
    url.setScheme(schemeForType(m_type));
    url.setUserName(m_userName, QUrl::DecodedMode);
    url.setHost(withoutBrackets(m_serverName), QUrl::DecodedMode);
    if (m_portNumber > 0)
        url.setPort(int(m_portNumber));
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
    const QString saved = item.objectForKey(KeychainItemWrapper::ValueData).toString();
    if (saved.isEmpty())
        return;
    // Both places are set: takeFieldValues() reads the field again, and an empty field would wipe
    // the member.
    m_password = saved;
    m_passwordField->setText(saved);
}

bool ServerDetailsViewController::textFieldShouldReturn(QLineEdit *textField)
{
    // The row that was left takes its editing state from the table again.
    if (TableTextCell *left = cellOfField(textField))
        left->setEditing(m_table->isEditing(), false);
    // Return walks down the visible rows. With authentication off, the port leads straight to the
    // path, skipping the two hidden rows.
    QLineEdit *next = nullptr;
    if (textField == m_serverNameField)
        next = m_portNumberField;
    else if (textField == m_portNumberField)
        next = m_authentication ? m_userNameField : m_serverPathField;
    else if (textField == m_userNameField)
        next = m_passwordField;
    else if (textField == m_passwordField)
        next = m_serverPathField;
    else if (textField == m_serverPathField) {
        // The path is the last field, so Return there does the same as the Connect button.
        connectAction();
        return true;
    }
    if (next) {
        // The cell is made editable before its field gets the focus.
        cellOfField(next)->setEditingMode(true);
        next->setFocus(Qt::TabFocusReason);
    }
    return true;
}

// ---------------------------------------------------------------- table

int ServerDetailsViewController::numberOfSectionsInTableView(TableView *)
{
    return 3;
}

int ServerDetailsViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    switch (section) {
    case 0:
        return 2;
    case 1:
        // The switch row is always there; the user name and password rows join it when
        // authentication is on.
        return m_authentication ? 3 : 1;
    case 2:
        return 1;
    default:
        return 0;
    }
}

TableViewCell *ServerDetailsViewController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    TableTextCell *cell = nullptr;
    if (p.section == 0 && p.row == 0)
        cell = m_serverNameCell;
    else if (p.section == 0 && p.row == 1)
        cell = m_portNumberCell;
    else if (p.section == 1 && p.row == 0)
        cell = m_authenticationCell;
    else if (p.section == 1 && p.row == 1 && m_authentication)
        cell = m_userNameCell;
    else if (p.section == 1 && p.row == 2 && m_authentication)
        cell = m_passwordCell;
    else if (p.section == 2 && p.row == 0)
        cell = m_serverPathCell;
    // A position outside the current rows, such as the user name row with authentication off,
    // yields no cell.
    if (!cell)
        return nullptr;
    // The rows are kept for the form's life: taken back out of the table's pool.
    while (TableViewCell *pooled = tableView->dequeueReusableCellWithIdentifier(cell->reuseIdentifier()))
        if (pooled == cell)
            break;
    if (cell == m_authenticationCell) {
        // Brings the switch in line with m_authentication without setting off its change handler.
        const QSignalBlocker quiet(m_authenticationField);
        m_authenticationField->setOn(m_authentication);
    }
    return cell;
}

bool ServerDetailsViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    // The table's editing state is what textFieldShouldBeginEditing() goes by, so the rows take
    // part in editing although none can be deleted.
    return true;
}

EditingStyle ServerDetailsViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    // No delete control is offered, which is also why the rows need no indent below.
    return EditingStyle::None;
}

bool ServerDetailsViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

} // namespace zembo
