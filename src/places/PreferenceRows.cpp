/*
 * Builds preference rows and opens choice lists. row() makes the labelled cell, then one of the
 * add functions puts a control into it and returns that control for the page to fill and read.
 */
#include "places/PreferenceRows.h"

#include "core/ui/ChoiceListViewController.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"

#include <QLabel>
#include <QLineEdit>

namespace zembo::PreferenceRows {

TableTextCell *row(const char *identifier, const char *label, TextFieldDelegate *page)
{
    auto *cell = new TableTextCell(QString::fromLatin1(identifier));
    cell->label()->setText(localizedString(label));
    cell->setDelegate(page);
    return cell;
}

Switch *addSwitch(TableTextCell *row)
{
    auto *control = new Switch;
    row->setDetailView(control);
    return control;
}

namespace {

// Gives the widget a definite size before it goes into a cell; fields and labels start out alike.
template <class Widget> Widget *sized()
{
    auto *widget = new Widget;
    widget->resize(200, 25);
    return widget;
}

} // namespace

QLineEdit *addNumberField(TableTextCell *row, TableTextCell::KeyboardType keyboard)
{
    auto *field = sized<QLineEdit>();
    row->setDetailViewWithKeyboardType(field, keyboard);
    row->setMaxViewWidth(30);
    return field;
}

QLineEdit *addTextField(TableTextCell *row)
{
    auto *field = sized<QLineEdit>();
    row->setDetailView(field);
    return field;
}

QLabel *addLabel(TableTextCell *row)
{
    auto *label = sized<QLabel>();
    row->setDetailView(label);
    return label;
}

void pushChoiceList(Screen *page, ChoiceListViewController *list, const char *title,
                    std::function<void()> choiceChanged)
{
    list->setTitle(localizedString(title));
    // On a phone no delegate is set here, so choiceChanged is dropped and the page hears nothing
    // of single choices.
    if (Idiom::isPad()) {
        list->setPreferredContentSize(page->preferredContentSize());
        ChoiceListViewControllerDelegate reports;
        reports.choiceChanged = std::move(choiceChanged);
        list->setDelegate(reports);
    }
    // This function takes over the list: the navigation receives it, or it is deleted when there
    // is none, so a caller must not count on the pointer afterwards.
    if (NavigationController *nav = page->navigationController())
        nav->pushScreen(list, true);
    else
        delete list;
}

} // namespace zembo::PreferenceRows
