/*
 * Moves the preferences between the defaults file and the in-memory Preferences, walking the same
 * PreferenceTable each way so that reading and storing use the same names. Loading replaces a
 * missing value or one of the wrong kind by its default. Loading, registering and storing each
 * start with fixPreferences, touch the defaults as the mobile user and go back to root at the end.
 */
#include "app/AppDelegate.h"

#include "platform/foundation/Assert.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/prefs/ServiceSettings.h"

namespace zembo {

PlistValue AppDelegate::checkPreferenceValueWithKeyWithDefault(const QString &key,
                                                               const PlistValue &defaultValue)
{
    ZASSERT(!key.isNull());
    const PlistValue stored = m_defaults.objectForKey(key);
    if (!stored.isValid())
        return defaultValue;
    // Kinds must match; a boolean is not a number, and the numeric kinds are not told apart.
    const bool sameKind = (stored.isBooleanObject() && defaultValue.isBooleanObject()) ||
                          (stored.isNumberObject() && defaultValue.isNumberObject()) ||
                          (stored.isDateObject() && defaultValue.isDateObject()) ||
                          (stored.isStringObject() && defaultValue.isStringObject()) ||
                          (stored.isArrayObject() && defaultValue.isArrayObject());
    // A stored string "1" for a boolean preference fails every pair, so the default wins. A
    // default of a kind outside these five is returned whatever is stored.
    return sameKind ? stored : defaultValue;
}

void AppDelegate::initPreferences()
{
    // Ends by acting for the mobile user, so the load below needs no switch of its own.
    fixPreferences();
    m_defaults.load();
    // Taken once, so defaults that depend on the load time agree with one another.
    const QDateTime loadTime = QDateTime::currentDateTimeUtc();
    Preferences &prefs = preferences();
    for (const PreferenceDefinition &def : PreferenceTable::definitions()) {
        const PlistValue fallback = PreferenceTable::defaultValue(def.key, loadTime);
        prefs.setValue(def.key,
                       checkPreferenceValueWithKeyWithDefault(PreferenceTable::name(def.key), fallback));
    }
    ServiceSettings::shared().loadFrom(m_defaults);
    ProcessIdentity::current().actAsRoot();
}

void AppDelegate::registerPreferencesForArchival()
{
    fixPreferences();
    ProcessIdentity &identity = ProcessIdentity::current();
    identity.actForMobileUser();
    PlistDictionary current;
    for (const PreferenceDefinition &def : PreferenceTable::definitions())
        current.insert(PreferenceTable::name(def.key), preferences().value(def.key));
    m_defaults.registerDefaults(current);
    if (!m_defaults.synchronize())
        ZLOG("Storing preferences failed in registerPreferencesForArchival.");
    identity.actAsRoot();
}

bool AppDelegate::storeApplicationPreferences()
{
    fixPreferences();
    ProcessIdentity &identity = ProcessIdentity::current();
    identity.actForMobileUser();
    for (const PreferenceDefinition &def : PreferenceTable::definitions())
        m_defaults.setObjectForKey(preferences().value(def.key), PreferenceTable::name(def.key));
    ServiceSettings::shared().storeTo(m_defaults);
    QString error;
    const bool stored = m_defaults.synchronize(&error);
    if (!stored)
        ZLOG("storeApplicationPreferences: Storing preferences failed. (%s)",
             error.toLocal8Bit().constData());
    // The first store may have just created the file, which the call above found missing; this one
    // makes it owner-only.
    fixPreferences();
    identity.actAsRoot();
    return stored;
}

} // namespace zembo
