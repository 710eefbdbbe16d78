// Pipelines built as the engine builds them keep playbin's choice of factories for each stream
// type: they decode with the same decoder as a pipeline left to playbin alone, and only the
// first pipeline to meet a type has playbin work the choice out, without GLib's complaints;
// the warm-up's decode of silence works it out for MP3 (and, once a stream declares Ogg, for
// Ogg Vorbis) before any stream comes in.
#include "TestAudio.h"
#include "player/engine/FactoryChoice.h"
#include "player/engine/FirstDecode.h"
#include "player/engine/GstRuntime.h"

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tunivox;

namespace {

struct Decoded {
    bool finished = false; // reached the end of the bytes without an error
    std::string decoder;   // the factory of the decoder playbin plugged
};

std::string decoderIn(GstElement* pipeline) {
    std::string name;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        const char* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
        if (klass && std::strstr(klass, "Decoder"))
            name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return name;
}

// The bytes, and the caps the engine's reader declares for them (none: left to typefinding).
struct Feed {
    const QByteArray& bytes;
    const char* caps;
};

void feedAll(GstElement*, GstElement* source, gpointer data) {
    const Feed& feed = *static_cast<const Feed*>(data);
    if (feed.caps) {
        GstCaps* caps = gst_caps_from_string(feed.caps);
        gst_app_src_set_caps(GST_APP_SRC(source), caps);
        gst_caps_unref(caps);
    }
    gst_app_src_push_buffer(
        GST_APP_SRC(source),
        gst_buffer_new_memdup(feed.bytes.constData(), static_cast<gsize>(feed.bytes.size())));
    gst_app_src_end_of_stream(GST_APP_SRC(source));
}

// Counts GLib's critical assertions while it lives, in GLib's and GStreamer's domains.
class CriticalCount {
public:
    CriticalCount() {
        for (const char* domain : kDomains)
            handlers_.push_back(g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                &count, &seen_));
    }
    ~CriticalCount() {
        for (std::size_t i = 0; i < handlers_.size(); ++i)
            g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    int seen() const { return seen_.load(); }

private:
    static constexpr const char* kDomains[] = {"GLib", "GLib-GObject", "GStreamer"};
    static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer data) {
        static_cast<std::atomic<int>*>(data)->fetch_add(1);
    }
    std::atomic<int> seen_{0};
    std::vector<guint> handlers_;
};

Decoded decode(const QByteArray& bytes, bool shared, const char* caps = nullptr) {
    const Feed feed{bytes, caps};
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "audio");
    g_object_set(playbin, "audio-sink", sink, "uri", "appsrc://", nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(&feedAll), const_cast<Feed*>(&feed));
    if (shared)
        engine::shareFactoryChoice(playbin);
    Decoded decoded;
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(playbin);
    GstMessage* end =
        gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    decoded.finished = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    decoded.decoder = decoderIn(playbin);
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return decoded;
}

// Each case names the format of its test audio (made with ffmpeg).
class DecodingTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { engine::ensureGstInitialised(); }
    QString format() const { return QString::fromLatin1(GetParam()); }

    int argc = 0;
    QCoreApplication app{argc, nullptr};
};

using FactoryChoice = DecodingTest;

TEST_P(FactoryChoice, KeptChoiceDecodesAsPlaybinAloneAndIsWorkedOutOnce) {
    const QByteArray bytes = test::TestAudio::make(format(), 1.0);
    ASSERT_FALSE(bytes.isEmpty()) << "ffmpeg could not make the " << GetParam() << " audio";

    const Decoded alone = decode(bytes, false);
    ASSERT_TRUE(alone.finished);
    ASSERT_FALSE(alone.decoder.empty());

    const Decoded first = decode(bytes, true);
    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.decoder, alone.decoder);

    const int workedOut = engine::factoryChoicesWorkedOut();
    CriticalCount criticals;
    const Decoded second = decode(bytes, true);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.decoder, alone.decoder);
    EXPECT_EQ(engine::factoryChoicesWorkedOut(), workedOut) << "the second pipeline asked playbin again";
    EXPECT_EQ(criticals.seen(), 0) << "the kept choice left playbin without what it looks decoders up in";
}

INSTANTIATE_TEST_SUITE_P(StreamTypes, FactoryChoice, ::testing::Values("mp3", "ogg", "opus", "aac"));

// A live Ogg stream starts anew with each song, with new codec headers (the comments hold the
// title); the kept choice still serves it.
using OggFactoryChoice = DecodingTest;

TEST_P(OggFactoryChoice, ASongWithNewHeadersTakesTheKeptChoice) {
    const QByteArray song = test::TestAudio::make(format(), 1.0, 440, {{"title", "First Song"}});
    const QByteArray next = test::TestAudio::make(format(), 1.0, 440, {{"title", "The Song After It"}});
    ASSERT_FALSE(song.isEmpty() || next.isEmpty());

    const Decoded first = decode(song, true);
    ASSERT_TRUE(first.finished);
    const int workedOut = engine::factoryChoicesWorkedOut();
    const Decoded second = decode(next, true);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.decoder, first.decoder);
    EXPECT_EQ(engine::factoryChoicesWorkedOut(), workedOut) << "new headers made a new type";
}

INSTANTIATE_TEST_SUITE_P(OggStreams, OggFactoryChoice, ::testing::Values("ogg", "opus"));

// The warm-up decodes silence before any stream comes in (Ogg's once a stream's headers
// declare Ogg); the first stream of that type then decodes with playbin's choice already
// worked out, and with the decoder playbin would pick. Each stream's type declared as the
// reader declares it; 44.1 kHz, in stereo as most stations send it and in mono (a parsed
// stream's channels are part of its type).
struct FirstDecodeCase {
    const char* format;
    const char* declared;
    bool (*decodeSilence)();
    int channels;
};

class FirstDecode : public ::testing::TestWithParam<FirstDecodeCase> {};

TEST_P(FirstDecode, DecodesSilenceAndLeavesTheChoiceWorkedOut) {
    const FirstDecodeCase& c = GetParam();
    engine::ensureGstInitialised();
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    const QByteArray bytes = test::TestAudio::make(c.format, 1.0, 440, {}, 44100, 0, c.channels);
    ASSERT_FALSE(bytes.isEmpty()) << "ffmpeg could not make the " << c.format << " audio";
    const Decoded alone = decode(bytes, false, c.declared);
    ASSERT_TRUE(alone.finished);

    ASSERT_TRUE(c.decodeSilence()) << "the silence did not decode to its end";
    const int workedOut = engine::factoryChoicesWorkedOut();
    const Decoded first = decode(bytes, true, c.declared);
    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.decoder, alone.decoder);
    EXPECT_EQ(engine::factoryChoicesWorkedOut(), workedOut) << "the first stream asked playbin again";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FirstDecode,
    ::testing::Values(
        FirstDecodeCase{"mp3", "audio/mpeg, mpegversion=(int)1", &engine::decodeFirstSilence, 2},
        FirstDecodeCase{"mp3", "audio/mpeg, mpegversion=(int)1", &engine::decodeFirstSilence, 1},
        FirstDecodeCase{"ogg", "audio/ogg", &engine::decodeFirstOggSilence, 2},
        FirstDecodeCase{"ogg", "audio/ogg", &engine::decodeFirstOggSilence, 1}));

} // namespace
