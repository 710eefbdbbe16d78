// A stream's tags become item attributes (attributesFromTags). The input is one tag a line:
// its name, then its values, separated by tabs; names are Latin-1 and values UTF-8, as the
// decoder hands them over, so broken UTF-8 arrives as replacement characters. A value that
// starts with byte 0x01 and a count byte c is the rest of it repeated 64 × (c + 1) times (up
// to a few times the text bound), so that a small input can carry a value far past the cut.
#include "FuzzInput.h"
#include "platform/StreamText.h"
#include "player/core/MediaAttributes.h"
#include "player/core/StreamTags.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

using namespace tunivox;

// Past the bound several times over is enough: a longer value only costs time.
constexpr qsizetype kLongestValue = 4 * MaxStreamTextLength;

QString valueFrom(QByteArrayView field) {
    if (field.size() >= 3 && field[0] == '\x01') {
        const QByteArrayView part = field.sliced(2);
        const qsizetype repeats = 64 * (static_cast<uint8_t>(field[1]) + 1);
        return QString::fromUtf8(
            part.toByteArray().repeated(std::min(repeats, kLongestValue / part.size() + 1)));
    }
    return QString::fromUtf8(field);
}

std::vector<StreamTag> tagsFrom(const QByteArray& input) {
    std::vector<StreamTag> tags;
    for (const QByteArray& line : input.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        StreamTag& tag = tags.emplace_back();
        tag.name = QString::fromLatin1(fields.first());
        for (qsizetype i = 1; i < fields.size(); ++i)
            tag.values << valueFrom(fields[i]);
    }
    return tags;
}

// Stream text is cut, never between the two halves of a surrogate pair; text decoded from
// UTF-8 has no unpaired half, so none may appear.
bool isWholeBoundedText(const QString& text) {
    if (text.size() > MaxStreamTextLength)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate()))
            return false;
        if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<StreamTag> tags = tagsFrom(fuzz::bytesOf(data, size));
    const MediaAttributes attributes = attributesFromTags(tags);

    // Each tag on its own says which attribute it gives; together, the last tag that gives a
    // name decides its value. Extended comments name attributes of their own.
    QHash<QString, QString> expected; // by lower-case name
    QSet<QString> fixedNames;
    bool extended = false;
    for (const StreamTag& tag : tags) {
        if (tag.name == u"extended-comment") {
            extended = true;
            continue;
        }
        const MediaAttributes alone = attributesFromTags({tag});
        TUNIVOX_FUZZ_CHECK(alone.count() <= 1);
        if (alone.count() == 1) {
            expected.insert(alone.nameAt(0).toLower(), alone.valueAt(0));
            fixedNames.insert(alone.nameAt(0).toLower());
        }
    }

    TUNIVOX_FUZZ_CHECK(attributes.count() <= MediaAttributes::kMaxNames);
    for (int i = 0; i < attributes.count(); ++i) {
        const QString& name = attributes.nameAt(i);
        const QString& value = attributes.valueAt(i);
        TUNIVOX_FUZZ_CHECK(!name.isEmpty() && name == name.trimmed() && isWholeBoundedText(name));
        // Empty values are left out: an empty one would also blank what an earlier tag gave.
        TUNIVOX_FUZZ_CHECK(!value.isEmpty() && isWholeBoundedText(value));
        // A name comes from the tag table or from an extended comment's key.
        TUNIVOX_FUZZ_CHECK(fixedNames.contains(name.toLower()) || (extended && !name.contains(u'=')));
        for (int j = 0; j < i; ++j)
            TUNIVOX_FUZZ_CHECK(attributes.nameAt(j).compare(name, Qt::CaseInsensitive) != 0);
    }
    if (!extended) {
        TUNIVOX_FUZZ_CHECK(attributes.count() == expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            TUNIVOX_FUZZ_CHECK(attributes.value(it.key()) == it.value());
    } else if (attributes.count() < MediaAttributes::kMaxNames) {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            TUNIVOX_FUZZ_CHECK(attributes.contains(it.key()));
    }
    return 0;
}
