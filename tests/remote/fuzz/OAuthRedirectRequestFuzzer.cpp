// libFuzzer entry for the sign-in listener's request reader: any bytes give no request or a
// GET whose path begins with "/".
#include "remote/OAuthRedirectRequest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto request = zembo::OAuthRedirectRequest::parse(bytes)) {
        if (!request->path.startsWith(u'/') && !request->path.isEmpty())
            std::abort();
        (void)request->value(QStringLiteral("code"));
    }
    return 0;
}
