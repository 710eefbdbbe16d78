#include "SettingsStore.h"

#include <QSettings>

namespace tunivox {

namespace {
QString keyPath(const QString& section, const QString& key) {
    return section + u'/' + key;
}
} // namespace

QString IniSettingsStore::GetSetting(const QString& application, const QString& section, const QString& key) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, application);
    if (settings.status() != QSettings::NoError)
        return {};
    return settings.value(keyPath(section, key)).toString();
}

void IniSettingsStore::SaveSetting(const QString& application, const QString& section, const QString& key,
                                   const QString& value) {
    // QSettings writes the INI file atomically (a temporary file renamed over it).
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, application);
    settings.setValue(keyPath(section, key), value);
    settings.sync();
}

} // namespace tunivox
