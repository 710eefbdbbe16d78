// The updates link: each click starts the desktop's URL opener once, with the page's
// address as its one argument; a missing opener or a site that is not http(s) changes
// nothing. A recording opener stands first on the search path.
#include "desktop/core/UpdatesLink.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {

class UpdatesLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath(QStringLiteral("opened.txt"));
        QFile script(dir.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // One line per start: the argument count, then each argument in brackets.
        script.write(QStringLiteral(
                         "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                         "echo; } >> '%1'\n")
                         .arg(log)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ":" + oldPath);
        qputenv("TUNIVOX_SITE", "http://127.0.0.1:8000/");
    }
    void TearDown() override {
        qputenv("PATH", oldPath);
        qunsetenv("TUNIVOX_SITE");
    }
    QStringList openedLines(int atLeast) const {
        QStringList lines;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            if (lines.size() >= atLeast)
                break;
            QThread::msleep(20);
        }
        return lines;
    }
    QTemporaryDir dir;
    QString log;
    QByteArray oldPath;
};

} // namespace

TEST_F(UpdatesLinkTest, TwoClicksStartTheOpenerTwiceWithThePageAddress) {
    EXPECT_EQ(updatesPageAddress(), QStringLiteral("http://127.0.0.1:8000/tivelotunivox/updates.htm"));
    EXPECT_TRUE(OpenUpdatesPage());
    EXPECT_TRUE(OpenUpdatesPage());
    const QString expected = QStringLiteral("1 [http://127.0.0.1:8000/tivelotunivox/updates.htm]");
    EXPECT_EQ(openedLines(2), (QStringList{expected, expected}));
}

TEST_F(UpdatesLinkTest, TheAddressIsOneArgumentWhateverItHolds) {
    // A shell would split at ';' and expand "$(true)" to nothing.
    qputenv("TUNIVOX_SITE", "http://127.0.0.1:8000/a;b$(true)");
    EXPECT_TRUE(OpenUpdatesPage());
    EXPECT_EQ(openedLines(1),
              QStringList{QStringLiteral("1 [http://127.0.0.1:8000/a;b$(true)/tivelotunivox/updates.htm]")});
}

TEST_F(UpdatesLinkTest, OnlyWebAddressesAreOpened) {
    qputenv("TUNIVOX_SITE", "file:///etc");
    EXPECT_FALSE(OpenUpdatesPage());
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(UpdatesLinkTest, AMissingOpenerIsNoFailure) {
    QTemporaryDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    EXPECT_FALSE(OpenUpdatesPage());
}
