// The saved-passwords list over items written by secret-tool as the program writes them.
#include "remote/ui/PasswordViewController.h"
#include "RemoteUiTestSupport.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/StatusBarStyle.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// One saved password as the text attributes of a keyring item; the port is text as well, with "0"
// for none.
struct Item
{
    QString protocol, server, port, account;
};

// Stores the server under two attributes, or leaves both out when it is empty. The secret is made
// from the account, so both host9 items hold "pw of nine" and only protocol and port tell them
// apart. False when secret-tool fails.
bool save(const Item &i)
{
    QStringList attributes{"protocol", i.protocol, "port", i.port, "account", i.account};
    if (!i.server.isEmpty())
        attributes << "server" << i.server << "securityDomain" << i.server;
    return test::storeKeyringItem(attributes, "pw of " + i.account);
}

// Reads title and detail of each row in section 0. A row without a cell still adds an entry, so
// the indices of the later rows stay right and the comparison fails with readable text.
QStringList rows(const PasswordViewController &list)
{
    QStringList out;
    TableView *table = list.tableView();
    for (int r = 0; r < table->numberOfRowsInSection(0); ++r) {
        TableViewCell *cell = table->cellForRowAtIndexPath({0, r});
        out << (cell ? cell->textLabel()->text() + " " + cell->detailTextLabel()->text()
                     : QString("(off screen)"));
    }
    return out;
}

// Starts each test with the same five items in the keyring. When the keyring can't be had, m_ready
// stays false and each test returns at once.
class PasswordList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_ready = test::useSharedKeyring();
        if (!m_ready)
            return;
        // Items left by an earlier test would change the row counts.
        test::clearKeyring();
        // Saved out of server order on purpose. The servers differ in letter case and in the
        // number of digits, two are equal, and one item has none.
        const QList<Item> items{
            {"ftp", "host10", "21", "ten"},   {"htps", "host9", "0", "nine"},
            {"ftps", "Host2", "2121", "two"}, {"http", "host9", "8080", "nine"},
            {"ftp", "", "0", "nobody"},
        };
        // A failed assertion in SetUp keeps the test body from running on a half-filled keyring.
        for (const Item &i : items)
            ASSERT_TRUE(save(i));
    }
    void TearDown() override
    {
        if (m_ready)
            test::clearKeyring();
    }
    bool m_ready = false;
};

} // namespace

TEST_F(PasswordList, RowsShowProtocolServerPortAndAccountInServerOrder)
{
    if (!m_ready)
        return;
    NavigationController nav(new PasswordViewController);
    // High enough for all five rows to have cells; the loops below use the cells without a null
    // check.
    nav.resize(400, 600);
    nav.show();
    auto *list = qobject_cast<PasswordViewController *>(nav.topScreen());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->tableView()->isEditing());
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
    // "host9" before "host10"; the two host9 items keep the order the keyring gave them.
    const QStringList shown = rows(*list);
    ASSERT_EQ(shown.size(), 5);
    // Without a server nothing stands between "//" and "/", and port 0 is left out of the title.
    EXPECT_EQ(shown[0], "ftp:/// nobody");
    EXPECT_EQ(shown[1], "ftps://Host2:2121/ two");
    // Both orders are right: the two servers compare equal, so the order in which the keyring
    // returned the items decides.
    EXPECT_TRUE((shown.mid(2, 2) == QStringList{"htps://host9/ nine", "http://host9:8080/ nine"}) ||
                (shown.mid(2, 2) == QStringList{"http://host9:8080/ nine", "htps://host9/ nine"}))
        << shown.join(", ").toStdString();
    EXPECT_EQ(shown[4], "ftp://host10:21/ ten");
    for (int r = 0; r < 5; ++r) {
        TableViewCell *cell = list->tableView()->cellForRowAtIndexPath({0, r});
        EXPECT_EQ(cell->editControl(), TableViewCell::EditControlDelete);
        EXPECT_EQ(cell->selectionStyle(), TableViewCell::SelectionNone);
        EXPECT_EQ(cell->reuseIdentifier(), "ChoiceCell");
        // The secret must not reach the visible title.
        EXPECT_FALSE(cell->textLabel()->text().contains("pw of"));
    }
    // A grabbed picture of the list shows its rows: something is drawn in each row's band.
    const QImage picture = list->grab().toImage();
    for (int r = 0; r < 5; ++r) {
        const QRect band = list->tableView()->cellForRowAtIndexPath({0, r})->geometry();
        // The cell's geometry is in viewport coordinates while the picture is of the whole list,
        // so the band is moved over before its pixels are read.
        const QRect inList(list->tableView()->viewport()->mapTo(list, band.topLeft()), band.size());
        int dark = 0;
        // Counts pixels darker than grey 100. An empty row has hardly any, while drawn text has
        // more than the 30 asked for.
        for (int y = inList.top(); y <= inList.bottom(); ++y)
            for (int x = inList.left(); x <= inList.right(); ++x)
                dark += qGray(picture.pixel(x, y)) < 100;
        EXPECT_GT(dark, 30) << r;
    }
}

TEST_F(PasswordList, ADeleteRemovesExactlyThatItem)
{
    if (!m_ready)
        return;
    PasswordViewController list;
    list.resize(400, 600);
    list.show();
    const QList<QVariantMap> items = list.items();
    // The http item may be in row 2 or 3, so its row is looked up. If it is not there, find_if
    // gives the end, row becomes 5 and the assertion below stops the test.
    const int row = int(
        std::find_if(items.cbegin(), items.cend(),
                     [](const QVariantMap &m) { return m.value(KeychainItemWrapper::Protocol) == "http"; }) -
        items.cbegin());
    ASSERT_LT(row, 5);
    // The delete control, then the Delete button it shows.
    ASSERT_TRUE(test::waitFor([&] { return list.tableView()->cellForRowAtIndexPath({0, row}); }));
    TableViewCell *cell = list.tableView()->cellForRowAtIndexPath({0, row});
    // The click goes to the viewport, not to the cell, so the centre of the control is taken from
    // cell to global to viewport coordinates.
    const QPoint control =
        list.tableView()->viewport()->mapFromGlobal(cell->mapToGlobal(cell->editControlRect().center()));
    QTest::mouseClick(list.tableView()->viewport(), Qt::LeftButton, {}, control);
    ASSERT_TRUE(test::waitFor([&] { return !list.tableView()->swipeActionButtons().isEmpty(); }));
    list.tableView()->swipeActionButtons().first()->click();
    // Read right after the click without waiting: the item is gone by the time click() returns,
    // and only the row's animation is still to come.
    ASSERT_EQ(list.items().size(), 4);
    EXPECT_EQ(test::keyringSecrets({"protocol", "http"}), QStringList{});
    // The other host9 item has the same server and account. Its survival shows that the delete
    // matched more than those two.
    EXPECT_EQ(test::keyringSecrets({"protocol", "htps", "server", "host9"}), QStringList{"pw of nine"});
    EXPECT_EQ(test::keyringSecrets().size(), 4);
    EXPECT_EQ(list.tableView()->numberOfRowsInSection(0), 4);
    // The row leaves fading out.
    auto *leaving = list.tableView()->viewport()->findChild<QLabel *>("leavingRow");
    ASSERT_TRUE(leaving);
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect *>(leaving->graphicsEffect()));
    EXPECT_TRUE(test::waitFor([&] { return list.tableView()->runningRowAnimations() == 0; }));
}

// The status bar is light under a dark navigation bar and the default one otherwise.
TEST(PasswordListLook, StatusBarFollowsTheNavigationBar)
{
    // A bar without a tint counts as light. Middle grey still counts as dark, so the change to the
    // default style lies somewhere between 0.5 and 230 of 255.
    const struct
    {
        std::optional<QColor> tint;
        StatusBarStyle expected;
    } cases[] = {
        {std::nullopt, StatusBarStyle::Default},
        {QColor(20, 30, 40), StatusBarStyle::Light},
        {QColor::fromRgbF(0.5, 0.5, 0.5), StatusBarStyle::Light},
        {QColor(230, 230, 230), StatusBarStyle::Default},
    };
    for (const auto &c : cases) {
        auto *list = new PasswordViewController;
        NavigationController nav(list);
        nav.navigationBar()->setBarTintColor(c.tint);
        EXPECT_EQ(list->preferredStatusBarStyle(), c.expected)
            << (c.tint ? c.tint->name().toStdString() : "none");
        // The navigation controller passes on the answer of the screen it shows.
        EXPECT_EQ(nav.preferredStatusBarStyle(), c.expected);
    }
}

// A row may go only when its item was really deleted. With the keyring emptied first, the delete
// finds nothing to remove, and the list keeps its five items and rows.
TEST_F(PasswordList, AnItemRemovedBehindTheListsBackKeepsItsRow)
{
    if (!m_ready)
        return;
    PasswordViewController list;
    list.resize(400, 600);
    list.show();
    test::clearKeyring();
    // Calls the data source directly, as the table would after a tap on Delete, so no clicks or
    // animations are involved.
    list.tableView()->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(
        list.tableView(), EditingStyle::Delete, {0, 1});
    EXPECT_EQ(list.items().size(), 5);
    EXPECT_EQ(list.tableView()->numberOfRowsInSection(0), 5);
}

TEST(PasswordListOrder, ItemsWithoutAServerComeFirstAndTiesKeepTheirOrder)
{
    const auto item = [](const QString &server, const QString &account) {
        return QVariantMap{{KeychainItemWrapper::Server, server}, {KeychainItemWrapper::Account, account}};
    };
    // Letter case is ignored and digits compare as numbers. The two empty servers come first (2,
    // 5), then A9 and a9 as equals in their given order (4, 7), then a10 (3), then both b (1, 6).
    // An unstable sort could swap the equal ones.
    QList<QVariantMap> items{item("b", "1"), item("", "2"),  item("a10", "3"), item("A9", "4"),
                             item("", "5"),  item("b", "6"), item("a9", "7")};
    PasswordViewController::sortItems(items);
    QStringList accounts;
    for (const QVariantMap &m : items)
        accounts << m.value(KeychainItemWrapper::Account).toString();
    EXPECT_EQ(accounts, (QStringList{"2", "5", "4", "7", "3", "1", "6"}));
    const QVariantMap ftp{{KeychainItemWrapper::Protocol, "ftp "},
                          {KeychainItemWrapper::Server, "h"},
                          {KeychainItemWrapper::Port, "0"}};
    EXPECT_EQ(PasswordViewController::titleForItem(ftp), "ftp://h/");
}
