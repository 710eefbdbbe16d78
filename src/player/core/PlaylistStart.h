// Where a text playlist begins. Real playlists carry a byte-order mark, blank lines or a
// short line of junk (a stray title, a server's banner) before their header or root
// element; established players look past them, and so do we, within the first bytes.
#pragma once

#include <QString>
#include <QStringView>

namespace tunivox {

// A junk line longer than this is text, not a playlist with something in front.
constexpr qsizetype kMaxLeadingJunk = 80;

// `text` from its header on: "[playlist]", "[Reference]", "#EXTM3U" or '<' (XML), found
// after a byte-order mark, blank lines and at most one short junk line (a first line of
// markup is junk only when a text header follows it). When no header is found there,
// `text` from its first non-blank character.
QStringView playlistStart(QStringView text);

// Whether XML text declares entities (<!ENTITY in its document type). Such a document is
// refused whole: its entities are never expanded, nor is it handed on as media.
bool declaresEntities(QStringView text);

} // namespace tunivox
