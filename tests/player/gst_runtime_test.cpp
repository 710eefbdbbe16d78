// GStreamer as the engine sets it up: typefinding bytes that no type finder is sure of asks
// every type finder there is, and that must not load the libav plugin (about 35 MiB); Ogg's
// plugins are loaded for a stream that declares Ogg, not before; alsa-lib is kept quiet
// without being loaded for nothing.
#include "player/engine/GstRuntime.h"

#include <dlfcn.h>
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tunivox;

TEST(GstRuntime, TypefindingUnknownBytesLeavesLibavUnloaded) {
    engine::ensureGstInitialised();
    GstPlugin* libav = gst_registry_find_plugin(gst_registry_get(), "libav");
    if (libav == nullptr)
        GTEST_SKIP() << "the libav plugin is not installed";
    ASSERT_FALSE(gst_plugin_is_loaded(libav)) << "loaded before any typefinding";

    std::vector<guint8> noise(64 * 1024);
    std::mt19937 random(7);
    for (guint8& byte : noise)
        byte = static_cast<guint8>(random());
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, noise.data(), noise.size(), nullptr);
    if (caps != nullptr)
        gst_caps_unref(caps);

    gst_object_unref(libav);
    libav = gst_registry_find_plugin(gst_registry_get(), "libav");
    ASSERT_NE(libav, nullptr) << "the decoders must stay available";
    EXPECT_FALSE(gst_plugin_is_loaded(libav));
    GstElementFactory* aac = gst_element_factory_find("avdec_aac");
    EXPECT_NE(aac, nullptr);
    if (aac != nullptr)
        gst_object_unref(aac);
    gst_object_unref(libav);
}

TEST(GstRuntime, OggPluginsAreLoadedOnceAStreamDeclaresOgg) {
    const auto oggLoaded = [] {
        GstPlugin* ogg = gst_registry_find_plugin(gst_registry_get(), "ogg");
        const bool loaded = ogg != nullptr && gst_plugin_is_loaded(ogg);
        if (ogg != nullptr)
            gst_object_unref(ogg);
        return loaded;
    };
    engine::warmUp();
    GstPlugin* ogg = gst_registry_find_plugin(gst_registry_get(), "ogg");
    if (ogg == nullptr)
        GTEST_SKIP() << "the ogg plugin is not installed";
    gst_object_unref(ogg);
    EXPECT_FALSE(oggLoaded()) << "loaded by the warm-up";
    engine::warmUpFor("audio/mpeg");
    EXPECT_FALSE(oggLoaded()) << "loaded for an MP3 stream";
    engine::warmUpFor("Application/Ogg");
    EXPECT_TRUE(oggLoaded());
}

// What OpenAL's output prints on a machine without a sound device (its library opens ALSA
// itself when no sound server answers).
std::string printedByOpenAlOutput() {
    testing::internal::CaptureStderr();
    if (GstElement* sink = gst_element_factory_make("openalsink", nullptr)) {
        gst_element_set_state(sink, GST_STATE_READY);
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(gst_object_ref_sink(sink));
    }
    return testing::internal::GetCapturedStderr();
}

bool alsaLibLoaded() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (alsa)
        dlclose(alsa);
    return alsa != nullptr;
}

bool hasPlugins(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
        if (!plugin)
            return false;
        gst_object_unref(plugin);
    }
    return true;
}

TEST(GstRuntime, WithTheAlsaPluginAlsaLibIsNotLoadedAhead) {
    qunsetenv("TUNIVOX_AUDIO_SINK");
    engine::ensureGstInitialised();
    if (!hasPlugins({"alsa", "openal"}))
        GTEST_SKIP() << "the ALSA or the OpenAL plugin is not installed";
    EXPECT_FALSE(alsaLibLoaded());
}

TEST(GstRuntime, OpenAlOutputNamedKeepsAlsaLibQuiet) {
    qputenv("TUNIVOX_AUDIO_SINK", "openalsink");
    qputenv("ALSOFT_LOGLEVEL", "0"); // OpenAL's own messages, as the program sets it
    engine::ensureGstInitialised();
    if (!hasPlugins({"openal"}))
        GTEST_SKIP() << "the OpenAL plugin is not installed";
    const std::string printed = printedByOpenAlOutput();
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
}
