// The program's one reader for numbers stored or sent as text (the remembered list
// position, an item's album number): lenient, and rounded the way 16-bit values are.
#pragma once

#include <QString>
#include <cstdint>

namespace tunivox {

// Reads a number from the start of `text`: blanks (space, tab, CR, LF) anywhere are
// ignored, reading stops at the first character that cannot continue the number, and
// text that does not begin with a number (the empty text included) reads as 0.
// Understands an optional sign, digits, a decimal point, an exponent (E or D), and the
// &H / &O prefixes for hexadecimal and octal whole numbers.
double readLeadingNumber(const QString& text);

// Nearest whole number, an exact half to the even one; outside -32768..32767 it throws
// the overflow TrapError.
int16_t roundToInt16(double value);

} // namespace tunivox
