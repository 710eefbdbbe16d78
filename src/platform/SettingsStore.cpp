#include "platform/SettingsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace tunivox {

namespace {

QString keyPath(const QString& section, const QString& key) {
    return section + u'/' + key;
}

// One line of an INI file: blank, a comment, a [section] or key=value.
bool isIniLine(QByteArrayView line) {
    line = line.trimmed();
    if (line.isEmpty() || line.front() == ';' || line.front() == '#')
        return true;
    if (line.front() == '[')
        return line.back() == ']';
    return line.indexOf('=') > 0;
}

bool hasControlBytes(QByteArrayView text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f)
            return true;
    }
    return false;
}

// Text that QSettings reads back as what it wrote: UTF-8 INI lines, nothing else.
bool looksLikeSettings(const QByteArray& content) {
    if (hasControlBytes(content))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(content);
    if (utf8.hasError())
        return false;
    for (qsizetype start = 0; start < content.size();) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        if (!isIniLine(QByteArrayView(content).sliced(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

enum class FileState { Missing, Settings, NotSettings, Unreadable };

FileState inspect(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return FileState::Missing;
    if (!info.isFile())
        return FileState::Unreadable; // a folder or a device: left alone, never replaced
    if (info.size() > IniSettingsStore::kMaxFileBytes)
        return FileState::NotSettings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    const QByteArray content = file.read(IniSettingsStore::kMaxFileBytes + 1);
    if (content.size() > IniSettingsStore::kMaxFileBytes)
        return FileState::NotSettings;
    return looksLikeSettings(content) ? FileState::Settings : FileState::NotSettings;
}

} // namespace

IniSettingsStore::IniSettingsStore()
    : IniSettingsStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) {}

IniSettingsStore::IniSettingsStore(const QString& folder) : m_folder(folder) {}

QString IniSettingsStore::filePath(const QString& application) const {
    return m_folder + u'/' + application + QStringLiteral(".ini");
}

bool IniSettingsStore::usable(const QString& path) {
    switch (inspect(path)) {
    case FileState::Missing:
    case FileState::Settings:
        return true;
    case FileState::Unreadable:
        return false;
    case FileState::NotSettings:
        break;
    }
    // Keep the bad file for whoever wants to look at it, once: an older one goes.
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    return QFile::rename(path, aside);
}

QString IniSettingsStore::GetSetting(const QString& application, const QString& section, const QString& key) {
    const QString path = filePath(application);
    if (!usable(path))
        return {};
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return {};
    return settings.value(keyPath(section, key)).toString();
}

void IniSettingsStore::SaveSetting(const QString& application, const QString& section, const QString& key,
                                   const QString& value) {
    const QString path = filePath(application);
    if (!usable(path))
        return;
    // QSettings writes through QSaveFile with no direct-write fallback: the new text goes
    // to a temporary file in the same folder that replaces the old file only once it is
    // complete. A failed write leaves the old file as it was.
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return;
    settings.setValue(keyPath(section, key), value);
    settings.sync();
}

} // namespace tunivox
