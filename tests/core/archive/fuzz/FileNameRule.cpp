// The store's file-name rule, which the local file operations use, without the rest of the
// store class (the extraction fuzzer builds only the code it runs, with the sanitizers).
// Kept equal to FileHandler::isSafeFileName.
#include "core/store/FileHandler.h"

namespace zembo {

bool FileHandler::isSafeFileName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

} // namespace zembo
