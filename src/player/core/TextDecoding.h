// Turning the bytes of a playlist or a metadata block into text: byte-order marks are
// honoured, UTF-8 is used when the bytes are valid UTF-8, Latin-1 otherwise (old servers
// and hand-written playlists use it).
#pragma once

#include <QByteArray>
#include <QString>

namespace tunivox {

QString decodeLenientText(const QByteArray& bytes);

} // namespace tunivox
