#pragma once

#include "platform/foundation/OwnedFolder.h"

#include <QString>

class QPrinter;

namespace zembo {

// Printing into a file as root. Qt's PDF engine opens the file the print panel names by its
// path, following links, with the process's rights: as root, a folder on that path exchanged
// for a link by its owner would let it write over any file. While it lives, a printer that
// prints into a file writes into a private file of a folder only root can reach instead;
// place() then walks the chosen path once (UserPathWalk: from "/", never following as root a
// link another account could have made) and puts the pages at the name beneath the folder walked, never
// through a link there and never by the path again; where the mobile user controls the path (a folder on the
// way or the file is that user's, or the user may change it), as that user (the file is then the user's). Not
// root: nothing changes. One thread.
class PrintFileOutput
{
public:
    explicit PrintFileOutput(QPrinter &printer);
    // The private file and folder go; the printer names the chosen file again.
    ~PrintFileOutput();
    PrintFileOutput(const PrintFileOutput &) = delete;
    PrintFileOutput &operator=(const PrintFileOutput &) = delete;

    // False when the printer prints into a file but no private file could be made: nothing
    // may be painted then.
    bool isReady() const;
    // After the pages were painted: places them at the chosen name. True when there was
    // nothing to place or the file is in place.
    bool place();

private:
    QPrinter &m_printer;
    QString m_chosen;
    OwnedFolder m_folder;
};

} // namespace zembo
