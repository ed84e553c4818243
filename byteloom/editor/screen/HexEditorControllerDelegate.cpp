/*
 * Supplies a do-nothing default, so a delegate need not override fileUpdated.
 */
#include "HexEditorControllerDelegate.h"

namespace byteloom {

void HexEditorControllerDelegate::fileUpdated(const QString &) {}

} // namespace byteloom
