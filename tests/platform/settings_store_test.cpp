// The per-user settings store on INI files.
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace tunivox;

namespace {
// The application name is also the file name: the store keeps these settings in TiveloTunivox.ini,
// the path iniPath() builds.
const QString kApp = QStringLiteral("TiveloTunivox");

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString iniPath() const { return m_dir.path() + QStringLiteral("/TiveloTunivox.ini"); }
    QByteArray readFile(const QString& path) const {
        QFile file(path);
        // A file that is missing or cannot be opened reads as empty, so a test that needs content
        // has to check for it.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& content) const {
        QFile file(iniPath());
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    QTemporaryDir m_dir;
    // Built from m_dir's path, so m_dir has to stay declared before it.
    IniSettingsStore store{m_dir.path()};
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(11);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Well-formed INI that passes kMaxFileBytes by at most one line, so size alone is the reason to
// refuse it. The current size makes each key unique: the first line is key10, after the 10 bytes
// of the header, the next key22.
QByteArray hugeIni() {
    QByteArray ini = "[General]\n";
    while (ini.size() <= IniSettingsStore::kMaxFileBytes)
        ini += "key" + QByteArray::number(ini.size()) + "=value\n";
    return ini;
}

// Writes to regular files beyond `bytes` fail for as long as it lives, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit
        // returns an error instead, which is what the store has to handle; so this comes before
        // the limit is set.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
} // namespace

TEST_F(SettingsStoreTest, MissingValueReadsEmptyThenRoundTrips) {
    EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QString());
    store.SaveSetting(kApp, "Settings", "Channel", "42");
    store.SaveSetting(kApp, "Settings", "Channel", "-1");
    EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QStringLiteral("-1"));
    const QByteArray ini = readFile(iniPath());
    EXPECT_TRUE(ini.contains("[Settings]")) << ini.constData();
    EXPECT_TRUE(ini.contains("Channel=-1")) << ini.constData();
    EXPECT_FALSE(QFile::exists(iniPath() + ".bad")) << "the store's own file was taken for a bad one";
}

TEST_F(SettingsStoreTest, AnIniFileWithOtherContentIsKeptAsItIs) {
    writeFile("; written by hand\n[General]\nother=1\n\n[Settings]\nChannel=5\n");
    EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QStringLiteral("5"));
    // Saving must replace one key and carry over the rest of the file, including a section this
    // program did not write.
    store.SaveSetting(kApp, "Settings", "Channel", "6");
    EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QStringLiteral("6"));
    EXPECT_TRUE(readFile(iniPath()).contains("other=1"));
    EXPECT_FALSE(QFile::exists(iniPath() + ".bad"));
}

TEST_F(SettingsStoreTest, UnreadableOrUnwritableStoreDoesNotThrow) {
    // A folder where the file should be: nothing can be read or written, and neither
    // call may fail loudly.
    ASSERT_TRUE(QDir().mkpath(iniPath()));
    EXPECT_NO_THROW(store.SaveSetting(kApp, "Settings", "Channel", "3"));
    // toInt() gives 0 for an empty string, so an empty result passes here.
    EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel").toInt(), 0);
    EXPECT_TRUE(QFileInfo(iniPath()).isDir()) << "a folder is not ours to move";
}

TEST_F(SettingsStoreTest, AFileThatIsNotSettingsIsSetAsideNotWrittenBack) {
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"ten megabytes of random bytes", randomBytes(10 * 1024 * 1024)},
        {"a few random bytes", randomBytes(300)},
        {"control bytes in a section", QByteArray("\x00\xff[[[Settings\nChannel", 20)},
        {"text that is not INI", "Channel 5\nnot a setting\n"},
        {"an INI file larger than any this program writes", hugeIni()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the files of the one before; a leftover .bad file could
        // otherwise meet the checks below.
        QFile::remove(iniPath());
        QFile::remove(iniPath() + ".bad");
        writeFile(c.content);
        EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QString());
        store.SaveSetting(kApp, "Settings", "Channel", "7");
        EXPECT_EQ(store.GetSetting(kApp, "Settings", "Channel"), QStringLiteral("7"));
        const QByteArray fresh = readFile(iniPath());
        // A section line and "Channel=7" take about 21 bytes, so 100 leaves room but not for the
        // large contents. The short text case is under 100 anyway and relies on the .bad check.
        EXPECT_LT(fresh.size(), 100) << "the old content was written back";
        EXPECT_TRUE(fresh.contains("Channel=7"));
        EXPECT_EQ(readFile(iniPath() + ".bad"), c.content) << "the old file is kept aside as it was";
    }
}

TEST_F(SettingsStoreTest, AWriteThatCannotCompleteLeavesTheOldFileWhole) {
    store.SaveSetting(kApp, "Settings", "Channel", "5");
    const QByteArray before = readFile(iniPath());
    ASSERT_TRUE(before.contains("Channel=5"));
    {
        // Four bytes are fewer than any file with this setting needs, so the write must break off.
        // The block lifts the limit again before the checks.
        const FileSizeLimit fullDisk(4);
        EXPECT_NO_THROW(store.SaveSetting(kApp, "Settings", "Channel", "123"));
    }
    EXPECT_EQ(readFile(iniPath()), before);
    // The exact list rules out a .bad file as well: a failed write is no reason to set the good
    // file aside.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"TiveloTunivox.ini"})
        << "a half-written temporary file stayed";
}
