/*
 * Joins the address without adding or checking a slash, and turns a TrapError from either
 * conversion step into -1, so none reaches the caller.
 */
#include "app/core/StationAddress.h"

#include "platform/LenientNumber.h"
#include "platform/TrapError.h"

namespace tunivox {

QString streamAddress(const QString& relayBase, int32_t stationNumber) {
    return relayBase + QStringLiteral("/listen/kelvora") + QString::number(stationNumber);
}

int16_t restoredPosition(const QString& storedText) {
    try {
        return roundToInt16(readLeadingNumber(storedText));
    } catch (const TrapError&) {
        return -1;
    }
}

} // namespace tunivox
