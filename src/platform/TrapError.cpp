/*
 * Builds trap errors by value, pairing number with text; nothing is thrown here, so a call without
 * `throw` raises nothing.
 */
#include "platform/TrapError.h"

namespace tunivox::errors {

TrapError invalidCall() {
    return {InvalidCall, QStringLiteral("Invalid procedure call or argument")};
}
TrapError overflow() {
    return {Overflow, QStringLiteral("Overflow")};
}
TrapError subscriptOutOfRange() {
    return {SubscriptRange, QStringLiteral("Subscript out of range")};
}
TrapError objectNotSet() {
    return {ObjectNotSet, QStringLiteral("Object variable or With block variable not set")};
}
// The detail is appended unchecked: "no device" gives "Automation error: no device", empty text
// leaves the trailing colon.
TrapError automation(const QString& what) {
    return {AutomationError, QStringLiteral("Automation error: ") + what};
}

} // namespace tunivox::errors
