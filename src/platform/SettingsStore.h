// The per-user settings store: text values by application, section and key.
#pragma once

#include <QString>

namespace tunivox {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Empty text when the value is absent or cannot be read.
    virtual QString GetSetting(const QString& application, const QString& section, const QString& key) = 0;
    // Never throws; a store that cannot be written keeps its old value.
    virtual void SaveSetting(const QString& application, const QString& section, const QString& key,
                             const QString& value) = 0;
};

// INI files in the user's configuration folder, one per application
// ($XDG_CONFIG_HOME/<application>.conf style, through QSettings).
class IniSettingsStore final : public SettingsStore {
public:
    QString GetSetting(const QString& application, const QString& section, const QString& key) override;
    void SaveSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value) override;
};

} // namespace tunivox
