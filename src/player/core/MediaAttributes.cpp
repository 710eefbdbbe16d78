/*
 * Keeps the pairs in one vector and searches it from the front, which preserves arrival order at
 * the price of linear lookups; merge() writes through set(), so merged values follow the same
 * bounding and limit.
 */
#include "player/core/MediaAttributes.h"

#include "platform/StreamText.h"

namespace tunivox {

void MediaAttributes::set(const QString& name, const QString& value) {
    // Every attribute enters the program here, so every reader gets bounded text.
    const QString boundedName = boundedStreamText(name);
    // Compares the bounded name, since that is the form stored.
    for (auto& item : m_items) {
        if (item.first.compare(boundedName, Qt::CaseInsensitive) == 0) {
            item.second = boundedStreamText(value);
            return;
        }
    }
    if (m_items.size() < kMaxNames)
        m_items.emplace_back(boundedName, boundedStreamText(value));
}

void MediaAttributes::merge(const MediaAttributes& over) {
    // An empty value is still passed on when this set has none, so the name becomes present and
    // contains() finds it.
    for (const auto& item : over.m_items)
        if (!item.second.isEmpty() || value(item.first).isEmpty())
            set(item.first, item.second);
}

QString MediaAttributes::value(const QString& name) const {
    for (const auto& item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    return {};
}

bool MediaAttributes::contains(const QString& name) const {
    for (const auto& item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace tunivox
