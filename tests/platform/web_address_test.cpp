#include "platform/WebAddress.h"

#include <gtest/gtest.h>

using namespace tunivox;

TEST(WebAddress, OnlyAbsoluteHttpAndHttpsWithAHostPassWithoutCredentials) {
    struct {
        const char* given;
        const char* kept; // "" when refused
    } cases[] = {
        {"http://127.0.0.1:8000/listen/kelvora17", "http://127.0.0.1:8000/listen/kelvora17"},
        {"HTTPS://example.org/a.mp3", "https://example.org/a.mp3"},
        {"http://user:secret@example.org/a.mp3", "http://example.org/a.mp3"},
        {"https://user@example.org:8443/x?y#z", "https://example.org:8443/x?y#z"},
        {"mms://82.135.234.195/Pukas", ""},
        {"rtsp://host/x", ""},
        {"ftp://kusc-ice.streamguys.com:80/kusc-128k", ""},
        {"file:///etc/passwd", ""},
        {"smb://server/share/a.mp3", ""},
        {"/home/user/a.mp3", ""},
        {"//example.org/a.mp3", ""},
        {"a.mp3", ""},
        {"javascript:alert(1)", ""},
        {"data:text/html,<b>x</b>", ""},
        {"http:///nohost", ""},
        {"http:relative/path", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QUrl kept = fetchableAddress(QUrl(QString::fromUtf8(c.given)));
        EXPECT_EQ(kept.toString(), QString::fromUtf8(c.kept)) << c.given;
        EXPECT_EQ(isFetchable(QUrl(QString::fromUtf8(c.given))), *c.kept != '\0') << c.given;
    }
}

TEST(WebAddress, HostOfNamesThePortOnlyWhenGiven) {
    EXPECT_EQ(hostOf(QUrl("http://127.0.0.1:8000/x")), "127.0.0.1:8000");
    EXPECT_EQ(hostOf(QUrl("https://Example.ORG/x")), "example.org");
}
