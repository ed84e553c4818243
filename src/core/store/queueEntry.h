#pragma once

#include "store/fileInfo.h"

#include <QUrl>

namespace zembo {

// One pending transfer of a store's `fileQueue`.
struct queueEntry
{
    QUrl source;          // the file or folder to transfer
    QUrl target;          // where it is written
    QUrl cache;           // file URL of the local copy of a remote file
    FileInfoPtr metadata; // listing record of a remote source, once fetched
    int action = 0;       // what the Box store does with the entry
};

} // namespace zembo
