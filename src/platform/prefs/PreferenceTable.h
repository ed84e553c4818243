#pragma once

#include "platform/foundation/PlistValue.h"

#include <QDateTime>

#include <array>

namespace zembo {

// The 33 user preferences, in the order in which they are loaded, registered and stored.
enum class PreferenceKey {
    OverwriteRestoreLocationOnExit,
    RestoreURLs,
    ActiveTab,
    ShowHiddenFiles,
    UseTrash,
    ShowAppNames,
    ThemeName,
    SortCriteria,
    SortOrder,
    FoldersOnTop,
    FileGrouping,
    TabulatorWidth,
    TextViewerFontSize,
    BookmarkFolderUUID,
    ServerPort,
    ServerAuthentication,
    ServerAuthenticationMode,
    ServerUsername,
    ServerPassword,
    SearchStringFormat,
    TintColor,
    BluetoothReceivePath,
    LastVersionUpdate,
    ShowSongTitles,
    ShowThumbnails,
    ExternalViewers,
    MaximumImageSizeForThumbnailing,
    RepeatMode,
    ShowAudioOptions,
    HexEditorFontSize,
    HexEditorHexLineNumbers,
    HexEditorHideLineNumbers,
    HexEditorOverwriteMode,
};

inline constexpr int kPreferenceCount = 33;

// The kind a preference is kept as. In the property list a Boolean is a <true/>/<false/>,
// Integer and Integer64 are <integer>, Float is <real>, StringArray an <array> of <string>.
enum class PreferenceKind { Boolean, Integer, Float, Integer64, String, StringArray, Date };

// Where a default comes from: most are constants; three depend on the user or the clock.
enum class PreferenceDefault { Constant, HomeFolderURL, DocumentsFolder, LoadTimeMinusOneDay };

struct PreferenceDefinition
{
    PreferenceKey key;
    const char *name;     // key in the preference file
    const char *property; // accessor name in Preferences
    PreferenceKind kind;
    PreferenceDefault source;
    PlistValue constant; // the default when source is Constant
};

// The typed table of every preference: key, kind and default. Everything that needs a
// preference's name, kind or default takes it from here.
class PreferenceTable
{
public:
    // All definitions in table order.
    static const std::array<PreferenceDefinition, kPreferenceCount> &definitions();
    static const PreferenceDefinition &definition(PreferenceKey key);
    // The definition with this file key, or null.
    static const PreferenceDefinition *find(const QString &name);
    static QString name(PreferenceKey key);

    // The default of a key. loadTime is the moment the preferences are loaded; the folder
    // defaults are looked up in StandardFolders at the time of the call.
    static PlistValue defaultValue(PreferenceKey key,
                                   const QDateTime &loadTime = QDateTime::currentDateTimeUtc());

    // A value of the preference's kind (the number type codes a setter uses).
    static PlistValue makeBoolean(bool value);
    static PlistValue makeInteger(qint64 value);
    static PlistValue makeFloat(float value);
    static PlistValue makeInteger64(qint64 value);
    static PlistValue makeStringArray(const QStringList &values);

    // TintColor values with a meaning of their own.
    static constexpr qint64 kTintDefault = 0x100000000LL;
    static constexpr qint64 kTintCustom = 0x200000000LL;
};

} // namespace zembo
