// Stream addresses on the relay, and the remembered list position.
#pragma once

#include <QString>
#include <cstdint>

namespace tunivox {

// relayBase + "/listen/kelvora" + the station number in decimal.
QString streamAddress(const QString& relayBase, int32_t stationNumber);

// The list position to select from the stored "Channel" text: read leniently, rounded
// half to even to 16 bits. A value that does not fit 16 bits gives -1 (no selection)
// instead of stopping start-up.
int16_t restoredPosition(const QString& storedText);

} // namespace tunivox
