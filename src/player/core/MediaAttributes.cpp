#include "MediaAttributes.h"

namespace tunivox {

void MediaAttributes::set(const QString& name, const QString& value) {
    for (auto& item : m_items) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item.second = value;
            return;
        }
    }
    if (m_items.size() < kMaxNames)
        m_items.emplace_back(name, value);
}

void MediaAttributes::merge(const MediaAttributes& over) {
    for (const auto& item : over.m_items)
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
