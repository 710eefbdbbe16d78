// The per-user settings store: text values by application, section and key.
#pragma once

#include <QString>

namespace tunivox {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Empty text when the value is absent or cannot be read.
    virtual QString GetSetting(const QString& application, const QString& section, const QString& key) = 0;
    // Never throws; a store that cannot be written keeps its old file.
    virtual void SaveSetting(const QString& application, const QString& section, const QString& key,
                             const QString& value) = 0;
};

// INI files, one per application: <folder>/<application>.ini, read and written through
// QSettings. The folder is the user's configuration folder unless one is given.
//
// A file that is not an INI file of a sane size (random bytes, a binary, megabytes) is set
// aside once, renamed to <application>.ini.bad, and the store starts afresh; such a file
// is never parsed on every call nor written back. A write goes to a temporary file that is
// renamed over the old one, so a full disk or a read-only folder leaves the old file whole.
class IniSettingsStore final : public SettingsStore {
public:
    IniSettingsStore();
    explicit IniSettingsStore(const QString& folder);

    QString GetSetting(const QString& application, const QString& section, const QString& key) override;
    void SaveSetting(const QString& application, const QString& section, const QString& key,
                     const QString& value) override;

    QString filePath(const QString& application) const;

    // Larger files are not this program's settings (it keeps one short value).
    static constexpr qint64 kMaxFileBytes = 256 * 1024;

private:
    // Whether the application's file may be handed to QSettings; sets a bad file aside.
    bool usable(const QString& path);

    QString m_folder;
};

} // namespace tunivox
