#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace zembo {

// One FTP operation as the stores ask for it. The URL's path is percent-encoded and names
// the server's bytes exactly; the URL carries no password (user and password travel here).
struct FtpRequest
{
    enum class Operation {
        LoginOnly,    // log in and end
        List,         // the folder at `url` (MLSD, or LIST when `useLIST`)
        Download,     // `url` into `localPath` from `offset`
        Upload,       // `localPath` to `url`
        MakeFolder,   // MKD of `url`'s path
        DeleteFile,   // DELE
        DeleteFolder, // RMD
        Rename,       // RNFR `url`, RNTO `newURL` (both on the same server)
        Stat,         // size and date of the file at `url` (SIZE, MDTM)
    };

    Operation operation = Operation::List;
    QUrl url;
    QString user;
    QString password;
    // With no password: asked on the client's worker when the request starts (a saved
    // password, whose lookup may wait for the keyring to be unlocked).
    std::function<QString()> passwordLookup;
    QUrl newURL;
    QString localPath;
    // The local path as the bytes the system sees, when a name need not be UTF-8; used
    // instead of `localPath` when set.
    QByteArray localPathBytes;
    // Download: an open file to write instead of opening `localPath` (which then only names
    // it in logs). The client writes to a duplicate; the caller keeps and closes its own.
    int localFile = -1;
    std::int64_t offset = 0;
    // The size the whole file must have once downloaded, when known.
    std::optional<std::int64_t> expectedSize;
    bool useLIST = false;
};

} // namespace zembo
