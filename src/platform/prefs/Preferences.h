#pragma once

#include "platform/prefs/PreferenceTable.h"
#include "platform/secrets/WebServerPassword.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>

#include <array>
#include <functional>

namespace zembo {

// The values of the 33 user preferences for the whole run, one per key of PreferenceTable.
//
// Every layer reads and writes the preferences here (Preferences::shared()); only the
// application's launch and lifecycle code moves them between this object and the
// preference file. A setter changes the value in memory and tells the change observer
// (the application stores the values shortly after).
//
// Values are kept as the property-list values they were loaded as, so a stored value of an
// accepted kind (a real under an integer key, say) is written back unchanged; the typed
// getters convert. All members may be called from any thread.
class Preferences
{
public:
    // A set holding every default (folder defaults looked up now).
    Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // The instance the program uses.
    static Preferences &shared();

    PlistValue value(PreferenceKey key) const;
    // Changes a value; when it differs from the one held, the change observer is told.
    void setValue(PreferenceKey key, const PlistValue &value);
    // Called after each change of a value, on the thread that made it (not under the
    // object's lock); an empty function removes the observer.
    void setChangeObserver(std::function<void()> observer);
    void resetToDefaults(const QDateTime &loadTime = QDateTime::currentDateTimeUtc());

    bool overwriteSavedLocation() const { return flag(PreferenceKey::OverwriteRestoreLocationOnExit); }
    void setOverwriteSavedLocation(bool v) { setFlag(PreferenceKey::OverwriteRestoreLocationOnExit, v); }
    QStringList savedURLs() const;
    void setSavedURLs(const QStringList &urls);
    qint64 activeTab() const { return integer(PreferenceKey::ActiveTab); }
    void setActiveTab(qint64 v) { setInteger(PreferenceKey::ActiveTab, v); }
    bool showHiddenFiles() const { return flag(PreferenceKey::ShowHiddenFiles); }
    void setShowHiddenFiles(bool v) { setFlag(PreferenceKey::ShowHiddenFiles, v); }
    bool useTrash() const { return flag(PreferenceKey::UseTrash); }
    void setUseTrash(bool v) { setFlag(PreferenceKey::UseTrash, v); }
    bool showAppNames() const { return flag(PreferenceKey::ShowAppNames); }
    void setShowAppNames(bool v) { setFlag(PreferenceKey::ShowAppNames, v); }
    QString themeName() const { return string(PreferenceKey::ThemeName); }
    void setThemeName(const QString &v) { setString(PreferenceKey::ThemeName, v); }
    qint64 sortCriteria() const { return integer(PreferenceKey::SortCriteria); }
    void setSortCriteria(qint64 v) { setInteger(PreferenceKey::SortCriteria, v); }
    qint64 sortOrder() const { return integer(PreferenceKey::SortOrder); }
    void setSortOrder(qint64 v) { setInteger(PreferenceKey::SortOrder, v); }
    bool foldersOnTop() const { return flag(PreferenceKey::FoldersOnTop); }
    void setFoldersOnTop(bool v) { setFlag(PreferenceKey::FoldersOnTop, v); }
    bool fileGrouping() const { return flag(PreferenceKey::FileGrouping); }
    void setFileGrouping(bool v) { setFlag(PreferenceKey::FileGrouping, v); }
    qint64 tabulatorWidth() const { return integer(PreferenceKey::TabulatorWidth); }
    void setTabulatorWidth(qint64 v) { setInteger(PreferenceKey::TabulatorWidth, v); }
    double textViewerFontSize() const { return real(PreferenceKey::TextViewerFontSize); }
    void setTextViewerFontSize(float v) { setReal(PreferenceKey::TextViewerFontSize, v); }
    QString bookmarkFolderUUID() const { return string(PreferenceKey::BookmarkFolderUUID); }
    void setBookmarkFolderUUID(const QString &v) { setString(PreferenceKey::BookmarkFolderUUID, v); }
    qint64 serverPort() const { return integer(PreferenceKey::ServerPort); }
    void setServerPort(qint64 v) { setInteger(PreferenceKey::ServerPort, v); }
    bool serverAuthentication() const { return flag(PreferenceKey::ServerAuthentication); }
    void setServerAuthentication(bool v) { setFlag(PreferenceKey::ServerAuthentication, v); }
    QString serverAuthenticationMode() const { return string(PreferenceKey::ServerAuthenticationMode); }
    void setServerAuthenticationMode(const QString &v)
    {
        setString(PreferenceKey::ServerAuthenticationMode, v);
    }
    QString serverUsername() const { return string(PreferenceKey::ServerUsername); }
    void setServerUsername(const QString &v) { setString(PreferenceKey::ServerUsername, v); }
    // The web server's password lives in the keyring (WebServerPassword); the file's
    // "ServerPassword" only holds a value from before, until it has been moved there.
    QString serverPassword() const;
    // False when the keyring can't be reached: the value then serves for this run only.
    bool setServerPassword(const QString &v);
    QString searchStringFormat() const { return string(PreferenceKey::SearchStringFormat); }
    void setSearchStringFormat(const QString &v) { setString(PreferenceKey::SearchStringFormat, v); }
    qint64 tintColor() const { return integer(PreferenceKey::TintColor); }
    void setTintColor(qint64 v);
    QString bluetoothReceivePath() const { return string(PreferenceKey::BluetoothReceivePath); }
    void setBluetoothReceivePath(const QString &v) { setString(PreferenceKey::BluetoothReceivePath, v); }
    QDateTime lastVersionUpdate() const { return value(PreferenceKey::LastVersionUpdate).toDateTime(); }
    void setLastVersionUpdate(const QDateTime &v)
    {
        setValue(PreferenceKey::LastVersionUpdate, PlistValue(v));
    }
    bool showSongTitles() const { return flag(PreferenceKey::ShowSongTitles); }
    void setShowSongTitles(bool v) { setFlag(PreferenceKey::ShowSongTitles, v); }
    bool showThumbnails() const { return flag(PreferenceKey::ShowThumbnails); }
    void setShowThumbnails(bool v) { setFlag(PreferenceKey::ShowThumbnails, v); }
    bool externalViewers() const { return flag(PreferenceKey::ExternalViewers); }
    void setExternalViewers(bool v) { setFlag(PreferenceKey::ExternalViewers, v); }
    qint64 maxImageSizeForThumbnailing() const
    {
        return integer(PreferenceKey::MaximumImageSizeForThumbnailing);
    }
    void setMaxImageSizeForThumbnailing(qint64 v)
    {
        setInteger(PreferenceKey::MaximumImageSizeForThumbnailing, v);
    }
    QString repeatMode() const { return string(PreferenceKey::RepeatMode); }
    void setRepeatMode(const QString &v) { setString(PreferenceKey::RepeatMode, v); }
    bool showAudioOptions() const { return flag(PreferenceKey::ShowAudioOptions); }
    void setShowAudioOptions(bool v) { setFlag(PreferenceKey::ShowAudioOptions, v); }
    double hexEditorFontSize() const { return real(PreferenceKey::HexEditorFontSize); }
    void setHexEditorFontSize(float v) { setReal(PreferenceKey::HexEditorFontSize, v); }
    bool hexEditorHexLineNumbers() const { return flag(PreferenceKey::HexEditorHexLineNumbers); }
    void setHexEditorHexLineNumbers(bool v) { setFlag(PreferenceKey::HexEditorHexLineNumbers, v); }
    bool hexEditorHideLineNumbers() const { return flag(PreferenceKey::HexEditorHideLineNumbers); }
    void setHexEditorHideLineNumbers(bool v) { setFlag(PreferenceKey::HexEditorHideLineNumbers, v); }
    bool hexEditorOverwriteMode() const { return flag(PreferenceKey::HexEditorOverwriteMode); }
    void setHexEditorOverwriteMode(bool v) { setFlag(PreferenceKey::HexEditorOverwriteMode, v); }

private:
    bool flag(PreferenceKey key) const { return value(key).toBool(); }
    qint64 integer(PreferenceKey key) const { return value(key).toInt64(); }
    double real(PreferenceKey key) const { return value(key).toDouble(); }
    QString string(PreferenceKey key) const { return value(key).toString(); }
    void setFlag(PreferenceKey key, bool v) { setValue(key, PreferenceTable::makeBoolean(v)); }
    void setInteger(PreferenceKey key, qint64 v) { setValue(key, PreferenceTable::makeInteger(v)); }
    void setReal(PreferenceKey key, float v) { setValue(key, PreferenceTable::makeFloat(v)); }
    void setString(PreferenceKey key, const QString &v) { setValue(key, PlistValue(v)); }

    mutable QMutex m_mutex;
    std::array<PlistValue, kPreferenceCount> m_values;
    std::function<void()> m_observer;
    mutable WebServerPassword m_serverPassword;
};

} // namespace zembo
