#pragma once

#include "core/ui/TableTextCell.h"

#include <functional>

class QLabel;
class QLineEdit;

namespace zembo {

class ChoiceListViewController;
class Screen;
class Switch;
class TextFieldDelegate;

// The rows the preference pages are built from: a cell with its localized label that reports
// its text field to the page, and beside the label a switch, a number field, a text field or
// a label (a choice's or a value's); and the choice list a choice row opens.
namespace PreferenceRows {

TableTextCell *row(const char *identifier, const char *label, TextFieldDelegate *page);
Switch *addSwitch(TableTextCell *row);
// A narrow field with the number pad (or the decimal pad) for its keyboard.
QLineEdit *addNumberField(TableTextCell *row,
                          TableTextCell::KeyboardType keyboard = TableTextCell::KeyboardNumberPad);
QLineEdit *addTextField(TableTextCell *row);
QLabel *addLabel(TableTextCell *row);
// Shows `list` titled `title` over `page`; on a pad (where the page is a popover that applies
// every change) it takes the page's size and reports each choice to `choiceChanged`.
void pushChoiceList(Screen *page, ChoiceListViewController *list, const char *title,
                    std::function<void()> choiceChanged);

} // namespace PreferenceRows

} // namespace zembo
