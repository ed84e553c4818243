// The main window's file actions: the keyboard's edit keys and the toolbar's file-action
// items, sent to the current tab.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"

#include <QKeySequence>
#include <QShortcut>

namespace zembo {

QWidget *FileViewController::toolbarWidget(BarItem *item) const
{
    NavigationController *nav = navigationController();
    return nav && nav->toolbar() ? nav->toolbar()->widgetForItem(item) : nullptr;
}

void FileViewController::initFileActions()
{
    // The clipboard button follows what the pasteboard holds.
    connect(&Pasteboard::general(), &Pasteboard::changed, this, [this] { updateToolbar(); });

    // A toolbar action first closes the sheet an earlier one left open (the tab does so);
    // on the pad layout its sheet opens at the item.
    connect(m_deleteItem, &BarItem::triggered, this, [this] {
        const AlertPresenter::AnchorScope anchor(toolbarWidget(m_deleteItem));
        if (m_browserView)
            m_browserView->deleteAction();
    });
    connect(m_emailItem, &BarItem::triggered, this, [this] {
        if (m_browserView)
            m_browserView->emailAction();
    });
    connect(m_clipboardItem, &BarItem::triggered, this, [this] {
        const AlertPresenter::AnchorScope anchor(toolbarWidget(m_clipboardItem));
        if (m_browserView)
            m_browserView->copyCutPasteAction();
    });

    using Item = FileActionRules::MenuItem;
    const std::pair<QKeySequence::StandardKey, Item> keys[] = {
        {QKeySequence::Copy, Item::Copy},
        {QKeySequence::Cut, Item::Cut},
        {QKeySequence::Paste, Item::Paste},
        {QKeySequence::SelectAll, Item::SelectAll},
    };
    for (const auto &[key, item] : keys) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, item = item] {
            if (m_browserView && !isOverviewShown() && !presentedScreen())
                m_browserView->performEditItem(item);
        });
    }
}

} // namespace zembo
