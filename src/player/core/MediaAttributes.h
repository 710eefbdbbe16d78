// An item's attributes: name/value texts. Looking a name up ignores letter case;
// listing gives the names as the source spelled them, in the order they arrived.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace tunivox {

class MediaAttributes {
public:
    // Names an item keeps at most: a stream may announce thousands of comments, and every
    // lookup and merge goes through the list.
    static constexpr int kMaxNames = 256;

    // A name already present (in any letter case) takes the new value and keeps its
    // place and spelling; a new name is added at the end, unless the item has kMaxNames
    // already. Names and values are stream text, cut to its bound as they enter.
    void set(const QString& name, const QString& value);
    // Lays `over` on top of this set, name by name, with set()'s rule; an empty value in
    // `over` leaves a value this set has (a stream's empty first title must not blank the
    // playlist entry's).
    void merge(const MediaAttributes& over);

    QString value(const QString& name) const; // empty when absent
    bool contains(const QString& name) const;
    int count() const { return static_cast<int>(m_items.size()); }
    const QString& nameAt(int index) const { return m_items.at(index).first; }
    const QString& valueAt(int index) const { return m_items.at(index).second; }
    bool operator==(const MediaAttributes& other) const { return m_items == other.m_items; }

private:
    std::vector<std::pair<QString, QString>> m_items;
};

} // namespace tunivox
