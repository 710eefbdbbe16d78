// The per-user settings store on INI files.
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }
    QString iniPath() const { return m_dir.path() + QStringLiteral("/TiveloTunivox.ini"); }
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(SettingsStoreTest, MissingValueReadsEmptyThenRoundTrips) {
    IniSettingsStore store;
    EXPECT_EQ(store.GetSetting("TiveloTunivox", "Settings", "Channel"), QString());
    store.SaveSetting("TiveloTunivox", "Settings", "Channel", "42");
    EXPECT_EQ(store.GetSetting("TiveloTunivox", "Settings", "Channel"), QStringLiteral("42"));
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray ini = file.readAll();
    EXPECT_TRUE(ini.contains("[Settings]")) << ini.constData();
    EXPECT_TRUE(ini.contains("Channel=42")) << ini.constData();
}

TEST_F(SettingsStoreTest, UnreadableOrUnwritableStoreDoesNotThrow) {
    // A folder where the file should be: nothing can be read or written, and neither
    // call may fail loudly.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    IniSettingsStore store;
    EXPECT_NO_THROW(store.SaveSetting("TiveloTunivox", "Settings", "Channel", "3"));
    EXPECT_EQ(store.GetSetting("TiveloTunivox", "Settings", "Channel").toInt(), 0);
}

TEST_F(SettingsStoreTest, GarbledFileReadsEmpty) {
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x00\xff[[[Settings\nChannel", 20);
    file.close();
    IniSettingsStore store;
    EXPECT_EQ(store.GetSetting("TiveloTunivox", "Settings", "Channel"), QString());
}
