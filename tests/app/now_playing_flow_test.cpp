// Tuning a station end to end inside the program: the real main window, the real player
// on a real Icecast on 127.0.0.1, real decoding into a test output. An advert entry is
// skipped, and the song after it fills the label, the cover (the medium one, since the
// large one does not fit), the attribute listing and the caption line.
#include "IcecastFixture.h"
#include "MemorySettings.h"
#include "PlayerTestApp.h"
#include "StartedApp.h"
#include "TestAudio.h"
#include "app/TunivoxApp.h"
#include "ui/frmTunivox.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace tunivox;
using namespace tunivox::test;

namespace {

QByteArray jpeg(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Records every caption the window is given, so a short-lived one is seen too.
class CaptionLog : public QObject {
public:
    QStringList captions;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowTitleChange)
            captions << static_cast<QWidget*>(watched)->windowTitle();
        return false;
    }
};

} // namespace

TEST(NowPlayingFlow, AdvertSkippedThenTheSongFillsTheDisplay) {
    testApplication();
    IcecastServer relay;
    ASSERT_TRUE(relay.start()) << relay.lastError().toStdString();
    ASSERT_TRUE(relay.putFile("media/advert.mp3", TestAudio::make("mp3", 3, 880)));
    ASSERT_TRUE(relay.putFile("media/song.mp3", TestAudio::make("mp3", 6, 440)));
    ASSERT_TRUE(relay.putFile("cover/7.LZZZZZZZ.jpg", jpeg(400, 1400, Qt::darkRed)));
    ASSERT_TRUE(relay.putFile("cover/7.MZZZZZZZ.jpg", jpeg(200, 200, Qt::darkBlue)));
    const QString asx = QStringLiteral(R"(<asx version="3.0">
  <entry><title>Buy Now</title><author>Radio Nepal</author>
    <param name="ADTYPE" value="audio"/><ref href="%1"/></entry>
  <entry><title>Rivers &amp; Mountains</title><author>Radio Nepal</author>
    <param name="Artist" value="Sunita &amp; The Tones"/><param name="ALBUM" value="Valley"/>
    <param name="ALBUMID" value="7"/><param name="ADTYPE" value="None"/>
    <param name="MCOVER" value="%2"/><param name="LCOVER" value="%3"/>
    <ref href="%4"/></entry>
</asx>)")
                            .arg(relay.url("/media/advert.mp3"), relay.url("/cover/7.lzZZZZZZ.jpg"),
                                 relay.url("/cover/7.LZZZZZZZ.jpg"), relay.url("/media/song.mp3"));
    ASSERT_TRUE(relay.putFile("listen/kelvora17", asx.toUtf8()));

    qputenv("TUNIVOX_RELAY", relay.url(QString()).toUtf8());
    qputenv("TUNIVOX_AUDIO_SINK", "fakesink sync=true");
    MemorySettings settings;
    TunivoxApp tunivox(settings);
    tunivox.showMainWindow();
    frmTunivox& form = *tunivox.form();
    CaptionLog log;
    form.installEventFilter(&log);
    // An error box would wait for a person: fail instead.
    QTimer boxWatch;
    QStringList boxes;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(QMessageBox::Abort);
        }
    });
    boxWatch.start(50);

    form.List1->setCurrentItem(
        form.List1->findItems(QStringLiteral("Radio Nepal"), Qt::MatchExactly).value(0));
    tunivox.List1_DblClick();

    ASSERT_TRUE(waitUntil([&] { return form.lblinfoCaption().contains(QStringLiteral("Rivers")); }, 30000))
        << "label: " << form.lblinfoCaption().toStdString()
        << " status: " << form.lblStatusCaption().toStdString();
    EXPECT_TRUE(log.captions.contains(QStringLiteral("Skipping Ad...")));
    EXPECT_EQ(form.lblinfoCaption(),
              QStringLiteral("Title: Rivers && Mountains\r\nArtist: Sunita && The Tones\r\n"
                             "Album: Valley\r\nAuthor: Radio Nepal\r\n"));
    EXPECT_EQ(
        form.lblinfo->text(),
        QStringLiteral(
            "Title: Rivers & Mountains\nArtist: Sunita & The Tones\nAlbum: Valley\nAuthor: Radio Nepal\n"));
    // The large cover reaches below the window: the medium one (LZ turned into MZ) is shown
    // once it has arrived.
    EXPECT_TRUE(waitUntil([&] { return form.Picture1->isVisible(); }, 20000));
    EXPECT_EQ(form.Picture1->picture().size(), QSize(200, 200));
    EXPECT_EQ(form.Picture1->size(), QSize(200, 200));
    const QString listing = form.text1Text();
    EXPECT_TRUE(listing.startsWith(form.lblinfoCaption() + QString(40, u'-') + QStringLiteral("\r\n")));
    EXPECT_TRUE(listing.contains(QStringLiteral(" TITLE = Rivers & Mountains\r\n"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral(" ALBUMID = 7\r\n"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("0 ")));
    ASSERT_TRUE(waitUntil(
        [&] {
            return form.windowTitle() ==
                   QStringLiteral("Rivers & Mountains ; Artist = Sunita & The Tones; Album = Valley");
        },
        2000))
        << form.windowTitle().toStdString();
    EXPECT_EQ(settings.channel(), QString::number(form.List1->currentRow()));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();

    form.close();
    waitUntil([] { return false; }, 200);
}
