/*
 * Edits the web server's port, login and shared folder in a table of six permanent cells. Values
 * are loaded once into members; configure writes them into the controls, and takeFieldValues or
 * the end of an edit reads the texts back. updatePreferences takes the texts and the switch from
 * the controls and the mode from its member, checks them, then stores the folder in
 * ServiceSettings and the rest in Preferences. The authentication switch adds or removes the login
 * rows, and the mode is picked on a pushed list that gets the address of the page's index. Texts
 * must be taken before anything that ends in a reload.
 */
#include "places/WebServerPreferencesViewController.h"

#include "core/ui/ChoiceListViewController.h"
#include "core/ui/TableTextCell.h"
#include "places/PreferenceRows.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace zembo {

namespace {

using PreferenceRows::addLabel;
using PreferenceRows::addNumberField;
using PreferenceRows::addSwitch;
using PreferenceRows::addTextField;
using PreferenceRows::row;

} // namespace

// The order is a contract: index 0 is Basic and 1 is Digest, both where the constructor sets the
// index and where updatePreferences reads it.
QStringList WebServerPreferencesViewController::modeLabels()
{
    return {localizedString("Basic"), localizedString("Digest")};
}

// Returns 0 for anything that is not a port, which is unambiguous because 0 itself is out of
// range. "8080" gives 8080, "0080" gives 80, while "80a", "-1" and "65536" give 0. At most five
// digits pass the pattern, so toInt cannot overflow.
int WebServerPreferencesViewController::portFromText(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return 0;
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : 0;
}

// The members are loaded before the cells are made, and the cells are filled before the table gets
// its data source, because the table's questions are answered from both.
WebServerPreferencesViewController::WebServerPreferencesViewController(QWidget *parent)
    : Screen(parent), m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("WebServerPreferencesViewController"));
    setTitle(localizedString("Web Server"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The row being typed in stays above the on-screen keyboard.
    new KeyboardAvoidance(m_table);

    Preferences &p = Preferences::shared();
    m_serverPort = QString::number(p.serverPort());
    m_serverAuthentication = p.serverAuthentication();
    // Any stored mode other than "Digest" is shown as Basic, and is stored as "Basic" by the next
    // successful update.
    m_serverAuthenticationModeIndex = p.serverAuthenticationMode() == u"Digest" ? 1 : 0;
    m_serverUsername = p.serverUsername();
    m_serverPassword = p.serverPassword();
    // The folder is kept in the service settings, not in Preferences as the other values are.
    m_sharedFolder = ServiceSettings::shared().value(ServiceSetting::WebServerRoot);

    if (!Idiom::isPad()) {
        auto *done = BarItem::systemItem(BarItem::SystemDone, this);
        connect(done, &BarItem::triggered, this, &WebServerPreferencesViewController::doneAction);
        navigationItem()->setRightBarButtonItem(done);
    }

    m_serverPortCell = row("tabulatorCell_ID", "Port Number", this);
    m_serverPortField = addNumberField(m_serverPortCell);

    m_serverAuthenticationCell = row("serverAuthenticationCell_ID", "Authentication", this);
    m_serverAuthenticationField = addSwitch(m_serverAuthenticationCell);
    connect(m_serverAuthenticationField, &Switch::toggled, this,
            &WebServerPreferencesViewController::serverAuthenticationChanged);

    m_serverAuthenticationModeCell = row("serverAuthenticationModeCell_ID", "Authentication Mode", this);
    m_serverAuthenticationModeField = addLabel(m_serverAuthenticationModeCell);

    m_serverUsernameCell = row("serverUsernameCell_ID", "Username", this);
    m_serverUsernameField = addTextField(m_serverUsernameCell);

    m_serverPasswordCell = row("serverPasswordCell_ID", "Password", this);
    m_serverPasswordField = addTextField(m_serverPasswordCell);
    m_serverPasswordField->setEchoMode(QLineEdit::Password);

    m_sharedFolderCell = row("sharedFolderCell_ID", "Folder", this);
    m_sharedFolderField = addTextField(m_sharedFolderCell);
    m_sharedFolderField->setObjectName(QStringLiteral("sharedFolderField"));

    // The switch is already connected at this point. configure blocks its signal, so filling it
    // does not start a row animation in a table that has no data source yet.
    for (TableTextCell *cell : {m_serverPortCell, m_serverAuthenticationCell, m_serverAuthenticationModeCell,
                                m_serverUsernameCell, m_serverPasswordCell, m_sharedFolderCell})
        configure(cell);

    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

// The table, a child widget, is destroyed only after this body, so it must let go of the page
// before the cells are deleted.
WebServerPreferencesViewController::~WebServerPreferencesViewController()
{
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
    for (TableTextCell *cell : {m_serverPortCell, m_serverAuthenticationCell, m_serverAuthenticationModeCell,
                                m_serverUsernameCell, m_serverPasswordCell, m_sharedFolderCell})
        delete cell;
}

// Writes the kept value into the control of one cell. It runs for every cell handed to the table,
// so a text that was typed but not yet taken into its member is replaced by the older one.
void WebServerPreferencesViewController::configure(TableTextCell *cell)
{
    if (cell == m_serverPortCell) {
        m_serverPortField->setText(m_serverPort);
    } else if (cell == m_serverAuthenticationCell) {
        // Without the block, setting the switch during a reload would call
        // serverAuthenticationChanged, which changes rows and reloads the table again.
        const QSignalBlocker block(m_serverAuthenticationField);
        m_serverAuthenticationField->setOn(m_serverAuthentication);
    } else if (cell == m_serverAuthenticationModeCell) {
        m_serverAuthenticationModeField->setText(modeLabels().value(int(m_serverAuthenticationModeIndex)));
    } else if (cell == m_serverUsernameCell) {
        m_serverUsernameField->setText(m_serverUsername);
    } else if (cell == m_serverPasswordCell) {
        m_serverPasswordField->setText(m_serverPassword);
    } else if (cell == m_sharedFolderCell) {
        m_sharedFolderField->setText(m_sharedFolder);
    }
}

// Only the four texts are read. The switch state is kept by serverAuthenticationChanged, and the
// mode index is changed through the pointer given to the choice list.
void WebServerPreferencesViewController::takeFieldValues()
{
    m_serverPort = m_serverPortField->text();
    m_serverUsername = m_serverUsernameField->text();
    m_serverPassword = m_serverPasswordField->text();
    m_sharedFolder = m_sharedFolderField->text();
}

void WebServerPreferencesViewController::showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message), this, {});
}

void WebServerPreferencesViewController::closePreferences()
{
    closePreferencePage(this);
}

// Checks in the order port, user name, folder, and stops at the first failure with one alert. The
// login values are checked and stored even while authentication is off, when their rows are not
// shown.
bool WebServerPreferencesViewController::updatePreferences()
{
    const int port = portFromText(m_serverPortField->text().trimmed());
    if (port == 0) {
        showError(localizedString("The web server port number must be between 1 and 65535."));
        return false;
    }
    const bool basic = m_serverAuthenticationModeIndex == 0;
    const QString user = m_serverUsernameField->text();
    // Basic login sends "name:password": a name with a colon could never log in.
    if (basic && user.contains(u':')) {
        showError(localizedString("The user name must not contain a colon."));
        return false;
    }
    // Every value is checked before any is stored: a page refused in part stores nothing.
    const QString folder = m_sharedFolderField->text().trimmed();
    // A folder that was not edited is not checked, so a stored folder that has since disappeared,
    // such as one on an unmounted disk, does not keep a new port from being stored. An emptied
    // field counts as a change and is refused, since an empty path is not absolute.
    const bool folderChanged = folder != ServiceSettings::shared().value(ServiceSetting::WebServerRoot);
    if (folderChanged && (!QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())) {
        showError(localizedString("The folder %@ does not exist.").replace(QStringLiteral("%@"), folder));
        return false;
    }
    Preferences &p = Preferences::shared();
    p.setServerPort(port);
    p.setServerAuthentication(m_serverAuthenticationField->isOn());
    p.setServerAuthenticationMode(basic ? QStringLiteral("Basic") : QStringLiteral("Digest"));
    p.setServerUsername(user);
    bool ok = true;
    const QString password = m_serverPasswordField->text();
    // The keyring is written only for a changed password. A failure here comes after the port,
    // mode and user name were stored, and the folder still follows, so false can also mean that
    // only the password was not saved.
    if (password != p.serverPassword() && !p.setServerPassword(password)) {
        showError(localizedString("The password could not be saved in the keyring."));
        ok = false;
    }
    // Stored in its plain form: "/srv/a/../www/" becomes "/srv/www".
    if (folderChanged)
        ServiceSettings::shared().setValue(ServiceSetting::WebServerRoot, QDir::cleanPath(folder));
    return ok;
}

// Closes the page whatever updatePreferences returns, unlike the File Viewers page, which stays
// open after a refused number.
void WebServerPreferencesViewController::doneAction()
{
    updatePreferences();
    closePreferences();
}

void WebServerPreferencesViewController::applyChangesIfRequired()
{
    applyPreferencePageOnPad(this);
}

void WebServerPreferencesViewController::serverAuthenticationChanged(bool on)
{
    // The three login rows come or go together in one animated update, under an empty section
    // title; the reload afterwards brings the title back. The cells are the page's own, so the
    // reload hands the fading rows their same cells and their fade goes on.
    m_updating = true;
    // The row count comes from this member, so it must change before the rows do: the table then
    // finds 5 rows after the insertion or 2 after the deletion, matching the three rows named.
    m_serverAuthentication = on;
    const QList<IndexPath> loginRows{{0, AuthenticationMode}, {0, Username}, {0, Password}};
    if (on)
        m_table->insertRowsAtIndexPaths(loginRows, TableView::RowAnimationFade);
    else
        m_table->deleteRowsAtIndexPaths(loginRows, TableView::RowAnimationFade);
    // Cleared before the reload, since the header title is empty as long as this is set.
    m_updating = false;
    m_table->reloadData();
}

// No value is passed in: the list works on the page's index directly, and the label is set from
// that index.
void WebServerPreferencesViewController::choiceChanged()
{
    m_serverAuthenticationModeField->setText(modeLabels().value(int(m_serverAuthenticationModeIndex)));
    applyChangesIfRequired();
}

// Takes the same way as a tap on the row in the first section, including its condition for the
// mode row.
void WebServerPreferencesViewController::selectRow(Row row)
{
    tableViewDidSelectRowAtIndexPath(m_table, IndexPath{0, int(row)});
}

// Also brings the page up to date after the choice list: the label follows the index, and the
// reload puts the kept texts back into the fields.
void WebServerPreferencesViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    m_serverAuthenticationModeField->setText(modeLabels().value(int(m_serverAuthenticationModeIndex)));
    m_table->reloadData();
}

// The texts are taken even if they are then refused, so the page shows them unchanged when it
// appears again. The result is ignored, as the page is leaving in any case.
void WebServerPreferencesViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    takeFieldValues();
    updatePreferences();
}

// The array's order is the order of the rows in section 0. A row outside 0 to 4 is moved to the
// nearest one, so 7 gives the password cell and the array is never read past its end. The
// const_cast only removes the const that the array's type added.
TableTextCell *WebServerPreferencesViewController::cellAt(IndexPath indexPath) const
{
    if (indexPath.section == 1)
        return m_sharedFolderCell;
    const TableTextCell *const rows[] = {m_serverPortCell, m_serverAuthenticationCell,
                                         m_serverAuthenticationModeCell, m_serverUsernameCell,
                                         m_serverPasswordCell};
    return const_cast<TableTextCell *>(rows[std::clamp(indexPath.row, 0, 4)]);
}

int WebServerPreferencesViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

// The login rows come last, so the port and the switch keep rows 0 and 1 whether those three are
// there or not.
int WebServerPreferencesViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    if (section == 1)
        return 1;
    return m_serverAuthentication ? 5 : 2;
}

TableViewCell *WebServerPreferencesViewController::tableViewCellForRowAtIndexPath(TableView *,
                                                                                  IndexPath indexPath)
{
    TableTextCell *cell = cellAt(indexPath);
    configure(cell);
    return cell;
}

QString WebServerPreferencesViewController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    if (section == 1)
        return localizedString("Shared Folder");
    return m_updating ? QString() : localizedString("Web Server");
}

qreal WebServerPreferencesViewController::tableViewHeightForRowAtIndexPath(TableView *tableView,
                                                                           IndexPath indexPath)
{
    return cellAt(indexPath)->formRowHeight(tableView->viewport()->width());
}

void WebServerPreferencesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView,
                                                                          IndexPath indexPath)
{
    // The mode row exists only with authentication on; the last condition also covers a call
    // through selectRow while it is off. The texts are taken first, because the page reloads when
    // it appears again after the list.
    if (indexPath.section == 0 && indexPath.row == AuthenticationMode && m_serverAuthentication) {
        takeFieldValues();
        PreferenceRows::pushChoiceList(
            this, new ChoiceListViewController(modeLabels(), &m_serverAuthenticationModeIndex),
            "Authentication Mode", [this] { choiceChanged(); });
    }
    tableView->deselectRowAtIndexPath(indexPath, true);
}

// Keeps the text as typed, without a check. The port stays a string for this reason: "80a" is
// shown again as it was entered, and updatePreferences is what refuses it.
void WebServerPreferencesViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    if (textField == m_serverPortField)
        m_serverPort = textField->text();
    else if (textField == m_serverUsernameField)
        m_serverUsername = textField->text();
    else if (textField == m_serverPasswordField)
        m_serverPassword = textField->text();
    else if (textField == m_sharedFolderField)
        m_sharedFolder = textField->text();
}

} // namespace zembo
