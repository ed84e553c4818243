/*
 * Builds the fixed table of user preferences and answers lookups in it by key, by file name and
 * for defaults. definitions() has buildTable() fill the rows on first use and checks that each row
 * sits at its key's number; the lookups then read through it. The make functions give table
 * constants and values set later the same number types. Once built, the table doesn't change, so
 * references into it may be kept.
 */
#include "platform/prefs/PreferenceTable.h"

#include "platform/foundation/Assert.h"
#include "platform/foundation/StandardFolders.h"

#include <QHash>
#include <QUrl>

namespace zembo {

namespace {

// The web server's login before the user sets one: the same word for both settings.
const char *const kServerCredentialDefault = "pobra";

using K = PreferenceKey;
using T = PreferenceKind;
using D = PreferenceDefault;

// Rows stand in the order of PreferenceKey, since definition() uses the key's number as the index.
// Rows whose source isn't Constant carry {} because defaultValue() works theirs out at the call.
// With one row too few, the last element would be zero-filled and have key 0 at index 32, which
// the check in definitions() catches.
std::array<PreferenceDefinition, kPreferenceCount> buildTable()
{
    // These short forms go through the make functions, so a default has the number type that a
    // setter would give it.
    const auto b = [](bool v) { return PreferenceTable::makeBoolean(v); };
    const auto i = [](qint64 v) { return PreferenceTable::makeInteger(v); };
    const auto f = [](float v) { return PreferenceTable::makeFloat(v); };
    const auto s = [](const char *v) { return PlistValue(QString::fromUtf8(v)); };
    return {{
        {K::OverwriteRestoreLocationOnExit, "OverwriteRestoreLocationOnExit", "overwriteSavedLocation",
         T::Boolean, D::Constant, b(true)},
        {K::RestoreURLs, "RestoreURLs", "savedURLs", T::StringArray, D::HomeFolderURL, {}},
        {K::ActiveTab, "ActiveTab", "activeTab", T::Integer, D::Constant, i(0)},
        {K::ShowHiddenFiles, "ShowHiddenFiles", "showHiddenFiles", T::Boolean, D::Constant, b(false)},
        {K::UseTrash, "UseTrash", "useTrash", T::Boolean, D::Constant, b(true)},
        {K::ShowAppNames, "ShowAppNames", "showAppNames", T::Boolean, D::Constant, b(false)},
        {K::ThemeName, "ThemeName", "themeName", T::String, D::Constant, s("Leopard")},
        {K::SortCriteria, "SortCriteria", "sortCriteria", T::Integer, D::Constant, i(0)},
        {K::SortOrder, "SortOrder", "sortOrder", T::Integer, D::Constant, i(0)},
        {K::FoldersOnTop, "FoldersOnTop", "foldersOnTop", T::Boolean, D::Constant, b(true)},
        {K::FileGrouping, "FileGrouping", "fileGrouping", T::Boolean, D::Constant, b(false)},
        {K::TabulatorWidth, "TabulatorWidth", "tabulatorWidth", T::Integer, D::Constant, i(8)},
        {K::TextViewerFontSize, "TextViewerFontSize", "textViewerFontSize", T::Float, D::Constant, f(11.0f)},
        {K::BookmarkFolderUUID, "BookmarkFolderUUID", "bookmarkFolderUUID", T::String, D::Constant,
         s("ZemboBookmarkRoot")},
        {K::ServerPort, "ServerPort", "serverPort", T::Integer, D::Constant, i(10000)},
        {K::ServerAuthentication, "ServerAuthentication", "serverAuthentication", T::Boolean, D::Constant,
         b(false)},
        {K::ServerAuthenticationMode, "ServerAuthenticationMode", "serverAuthenticationMode", T::String,
         D::Constant, s("Digest")},
        {K::ServerUsername, "ServerUsername", "serverUsername", T::String, D::Constant,
         s(kServerCredentialDefault)},
        {K::ServerPassword, "ServerPassword", "serverPassword", T::String, D::Constant,
         s(kServerCredentialDefault)},
        {K::SearchStringFormat, "SearchStringFormat", "searchStringFormat", T::String, D::Constant,
         s("Simple")},
        {K::TintColor, "TintColor", "tintColor", T::Integer64, D::Constant,
         PreferenceTable::makeInteger64(PreferenceTable::kTintDefault)},
        {K::BluetoothReceivePath,
         "BluetoothReceivePath",
         "bluetoothReceivePath",
         T::String,
         D::DocumentsFolder,
         {}},
        {K::LastVersionUpdate, "LastVersionUpdate", "lastVersionUpdate", T::Date, D::LoadTimeMinusOneDay, {}},
        {K::ShowSongTitles, "ShowSongTitles", "showSongTitles", T::Boolean, D::Constant, b(false)},
        {K::ShowThumbnails, "ShowThumbnails", "showThumbnails", T::Boolean, D::Constant, b(false)},
        {K::ExternalViewers, "ExternalViewers", "externalViewers", T::Boolean, D::Constant, b(true)},
        {K::MaximumImageSizeForThumbnailing, "MaximumImageSizeForThumbnailing", "maxImageSizeForThumbnailing",
         T::Integer, D::Constant, i(1000000)},
        {K::RepeatMode, "RepeatMode", "repeatMode", T::String, D::Constant, s("Song")},
        {K::ShowAudioOptions, "ShowAudioOptions", "showAudioOptions", T::Boolean, D::Constant, b(false)},
        {K::HexEditorFontSize, "HexEditorFontSize", "hexEditorFontSize", T::Float, D::Constant, f(12.0f)},
        {K::HexEditorHexLineNumbers, "HexEditorHexLineNumbers", "hexEditorHexLineNumbers", T::Boolean,
         D::Constant, b(false)},
        {K::HexEditorHideLineNumbers, "HexEditorHideLineNumbers", "hexEditorHideLineNumbers", T::Boolean,
         D::Constant, b(false)},
        {K::HexEditorOverwriteMode, "HexEditorOverwriteMode", "hexEditorOverwriteMode", T::Boolean,
         D::Constant, b(false)},
    }};
}

} // namespace

const std::array<PreferenceDefinition, kPreferenceCount> &PreferenceTable::definitions()
{
    // A local static is initialized once, at the first call, even when several threads arrive
    // together.
    static const std::array<PreferenceDefinition, kPreferenceCount> table = [] {
        auto built = buildTable();
        // definition() goes by position alone, so a misplaced row would hand out another
        // preference's kind and default.
        for (int n = 0; n < kPreferenceCount; ++n)
            ZASSERT(int(built[n].key) == n);
        return built;
    }();
    return table;
}

const PreferenceDefinition &PreferenceTable::definition(PreferenceKey key)
{
    const int n = int(key);
    ZASSERT(n >= 0 && n < kPreferenceCount);
    return definitions()[n];
}

const PreferenceDefinition *PreferenceTable::find(const QString &name)
{
    // Built at the first call, so later lookups don't scan the rows. Names match exactly, case
    // included: "ActiveTab" gives row 2, "activeTab" gives null.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> built;
        for (int n = 0; n < kPreferenceCount; ++n)
            built.insert(QString::fromLatin1(definitions()[n].name), n);
        return built;
    }();
    const auto it = index.constFind(name);
    // The pointer leads into the static table, so the caller must not free it.
    return it == index.constEnd() ? nullptr : &definitions()[*it];
}

QString PreferenceTable::name(PreferenceKey key)
{
    return QString::fromLatin1(definition(key).name);
}

PlistValue PreferenceTable::defaultValue(PreferenceKey key, const QDateTime &loadTime)
{
    const PreferenceDefinition &def = definition(key);
    // With no default label, compilers can warn when a new source is added without a case here.
    switch (def.source) {
    case PreferenceDefault::Constant:
        return def.constant;
    case PreferenceDefault::HomeFolderURL:
        return makeStringArray({QUrl::fromLocalFile(StandardFolders::homePath() + u'/').toString()});
    case PreferenceDefault::DocumentsFolder:
        return PlistValue(StandardFolders::documentsPath());
    case PreferenceDefault::LoadTimeMinusOneDay:
        // 86401 seconds are one day and one second, so a load at 12:00:00 UTC gives 11:59:59 UTC
        // on the day before.
        return PlistValue(loadTime.toUTC().addSecs(-86401));
    }
    return {};
}

PlistValue PreferenceTable::makeBoolean(bool value)
{
    return PlistValue(value);
}

PlistValue PreferenceTable::makeInteger(qint64 value)
{
    return PlistValue::integer(value, PlistValue::NumberType::Long);
}

PlistValue PreferenceTable::makeFloat(float value)
{
    // Widening to double is exact but keeps the float's rounding: 0.1f is held as about
    // 0.1000000015, while 11.0f stays 11.
    return PlistValue::real(double(value), PlistValue::NumberType::Float);
}

PlistValue PreferenceTable::makeInteger64(qint64 value)
{
    // TintColor needs 64 bits: kTintDefault is 4294967296, one more than an unsigned 32-bit number
    // can hold.
    return PlistValue::integer(value, PlistValue::NumberType::LongLong);
}

PlistValue PreferenceTable::makeStringArray(const QStringList &values)
{
    // Order and duplicates are kept, so positions in the list and in the array agree.
    PlistArray array;
    array.reserve(values.size());
    for (const QString &value : values)
        array.append(PlistValue(value));
    return PlistValue(array);
}

} // namespace zembo
