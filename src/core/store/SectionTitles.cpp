/*
 * Derives group headings from a name, a file name or a byte count; each function works from its
 * argument alone.
 */
#include "store/SectionTitles.h"

#include "store/FileSorting.h"

namespace zembo {

QString letterSectionTitle(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("#");
    qsizetype length = 1;
    if (name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate())
        length = 2;
    const QString upper = name.left(length).toUpper();
    // Upper-casing can lengthen the text, so every resulting character is tested: "ß" becomes "SS"
    // and is returned whole, while "7" stays a digit and ends as "#".
    for (qsizetype i = 0; i < upper.size(); ++i) {
        char32_t code = upper[i].unicode();
        if (upper[i].isHighSurrogate() && i + 1 < upper.size()) {
            code = QChar::surrogateToUcs4(upper[i], upper[i + 1]);
            ++i;
        }
        if (QChar::isUpper(code) || QChar::category(code) == QChar::Letter_Titlecase)
            return upper;
    }
    return QStringLiteral("#");
}

QString extensionSectionTitle(const QString &fileName)
{
    const QStringView ext = fileExtension(fileName);
    // Both "README" and "notes." arrive here empty, whereas ".profile" counts as having the
    // extension "profile".
    if (ext.isEmpty())
        return QStringLiteral("Without Extensions");
    return ext.toString().toUpper();
}

const char *sizeClassTitle(quint64 size)
{
    // Each upper bound is exclusive: 9,999 bytes is Tiny, 10,000 is Small.
    if (size < 10'000ULL)
        return "Tiny (< 10 kB)";
    if (size < 100'000ULL)
        return "Small (10 KB - 100 KB)";
    if (size < 1'000'000ULL)
        return "Medium (100 KB - 1 MB)";
    if (size < 10'000'000ULL)
        return "Large (1 MB - 10 MB)";
    if (size < 100'000'000ULL)
        return "Huge (10 MB - 100 MB)";
    return "Gigantic (> 100 MB)";
}

} // namespace zembo
