// An in-memory settings store for tests of start-up and tuning.
#pragma once

#include "platform/SettingsStore.h"

#include <QMap>
#include <QStringList>
#include <functional>

// Keeps settings in a map keyed by "app/section/key" joined into one string, and logs the value of
// each SaveSetting call separately, even when readOnly stops it reaching the map.
class MemorySettings : public tunivox::SettingsStore {
public:
    QString GetSetting(const QString& app, const QString& section, const QString& key) override {
        return values.value(app + u'/' + section + u'/' + key);
    }
    void SaveSetting(const QString& app, const QString& section, const QString& key,
                     const QString& value) override {
        writes << value;
        // Runs before the map changes, so a callback still reads the old value and can set
        // readOnly to block this very save.
        if (onSave)
            onSave();
        if (!readOnly)
            values[app + u'/' + section + u'/' + key] = value;
    }
    QString channel() const { return values.value(QStringLiteral("TiveloTunivox/Settings/Channel")); }
    // Seeds the map directly, bypassing writes, onSave and readOnly.
    void setChannel(const QString& v) { values[QStringLiteral("TiveloTunivox/Settings/Channel")] = v; }

    QMap<QString, QString> values;
    QStringList writes;
    bool readOnly = false;
    std::function<void()> onSave;
};
