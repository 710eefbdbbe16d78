/*
 * Flattens a GStreamer tag list into StreamTag entries that hold nothing of GStreamer's.
 * readTags() walks the list by tag index, then by value index within each tag, and has valueText()
 * pick a conversion by the value's GType.
 */
#include "player/engine/GstStreamTags.h"

namespace tunivox::engine {

namespace {

QString valueText(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    if (G_VALUE_HOLDS_STRING(value))
        return QString::fromUtf8(g_value_get_string(value)).trimmed();
    if (type == GST_TYPE_DATE_TIME) {
        auto* dateTime = static_cast<GstDateTime*>(g_value_get_boxed(value));
        gchar* text = dateTime ? gst_date_time_to_iso8601_string(dateTime) : nullptr;
        // QString::fromUtf8() makes an empty string of a null pointer and g_free() accepts one, so
        // a missing date needs no branch here.
        const QString result = QString::fromUtf8(text);
        g_free(text);
        return result;
    }
    if (type == G_TYPE_DATE) {
        auto* date = static_cast<GDate*>(g_value_get_boxed(value));
        return date && g_date_valid(date) ? QString::number(g_date_get_year(date)) : QString();
    }
    if (type == GST_TYPE_SAMPLE || type == GST_TYPE_BUFFER)
        return {}; // pictures
    // g_value_transform() needs a target already initialised to a type it can convert to, hence
    // this check.
    if (!g_value_type_transformable(type, G_TYPE_STRING))
        return {};
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    QString result;
    if (g_value_transform(value, &text))
        result = QString::fromUtf8(g_value_get_string(&text));
    g_value_unset(&text);
    return result;
}

} // namespace

std::vector<StreamTag> readTags(const GstTagList* tags) {
    std::vector<StreamTag> plain;
    // A null list counts as zero tags.
    const gint count = tags ? gst_tag_list_n_tags(tags) : 0;
    for (gint i = 0; i < count; ++i) {
        const gchar* tag = gst_tag_list_nth_tag_name(tags, static_cast<guint>(i));
        StreamTag& entry = plain.emplace_back();
        entry.name = QString::fromLatin1(tag);
        const guint size = gst_tag_list_get_tag_size(tags, tag);
        // A value without text still adds an empty string, so positions match GStreamer's value
        // indexes.
        for (guint j = 0; j < size; ++j)
            entry.values << valueText(gst_tag_list_get_value_index(tags, tag, j));
    }
    return plain;
}

} // namespace tunivox::engine
