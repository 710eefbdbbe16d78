#include "platform/LenientNumber.h"

#include "platform/TrapError.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tunivox {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The text with its blanks taken out: they do not break a number, they are skipped.
QString withoutBlanks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isBlank(c))
            out.append(c);
    return out;
}

double readRadix(const QString& s, qsizetype pos, int radix) {
    // 16-bit hexadecimal/octal literals wrap like the platform's: &HFFFF is -1.
    qint64 value = 0;
    bool any = false;
    for (; pos < s.size(); ++pos) {
        int digit = -1;
        const QChar c = s[pos].toUpper();
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (radix == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0 || digit >= radix)
            break;
        value = value * radix + digit;
        any = true;
        if (value > 0xFFFFFFFFLL)
            return 0;
    }
    if (!any)
        return 0;
    if (value <= 0xFFFF)
        return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(value)));
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

} // namespace

double readLeadingNumber(const QString& text) {
    const QString s = withoutBlanks(text);
    qsizetype pos = 0;
    if (s.size() >= 2 && s[0] == u'&') {
        const QChar kind = s[1].toUpper();
        if (kind == u'H')
            return readRadix(s, 2, 16);
        if (kind == u'O')
            return readRadix(s, 2, 8);
        return 0;
    }
    std::string number;
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        if (s[pos] == u'-')
            number += '-';
        ++pos;
    }
    bool digits = false;
    while (pos < s.size() && s[pos].isDigit() && s[pos].unicode() < 128) {
        number += static_cast<char>(s[pos++].unicode());
        digits = true;
    }
    if (pos < s.size() && s[pos] == u'.') {
        number += '.';
        ++pos;
        while (pos < s.size() && s[pos].unicode() >= u'0' && s[pos].unicode() <= u'9') {
            number += static_cast<char>(s[pos++].unicode());
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (pos < s.size() && (s[pos].toUpper() == u'E' || s[pos].toUpper() == u'D')) {
        qsizetype p = pos + 1;
        std::string exponent = "e";
        if (p < s.size() && (s[p] == u'+' || s[p] == u'-'))
            exponent += static_cast<char>(s[p++].unicode());
        bool expDigits = false;
        while (p < s.size() && s[p].unicode() >= u'0' && s[p].unicode() <= u'9') {
            exponent += static_cast<char>(s[p++].unicode());
            expDigits = true;
        }
        if (expDigits)
            number += exponent;
    }
    // from_chars ignores the C locale, which the GUI sets from the environment: a comma
    // locale must not change what "12.5" means.
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too small rounds to 0; too large is infinite, which 16-bit rounding reports.
        if (number.find("e-") != std::string::npos)
            return 0;
        return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    (void)end;
    return value; // an out-of-range exponent gives inf, which the 16-bit rounding reports as overflow
}

int16_t roundToInt16(double value) {
    const double rounded = std::nearbyint(value); // default rounding mode: half to even
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        throw errors::overflow();
    return static_cast<int16_t>(rounded);
}

} // namespace tunivox
