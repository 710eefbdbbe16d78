// Run-time errors that the program's error traps catch and report.
// Every failure that a trapped procedure can meet is thrown as a TrapError with
// the error number and description that the error box shows.
#pragma once

#include <QString>
#include <exception>

namespace tunivox {

struct TrapError : std::exception {
    int number;
    QString description;

    TrapError(int number, QString description) : number(number), description(std::move(description)) {}
    const char* what() const noexcept override { return "TrapError"; }
};

// The error numbers the program raises, with their usual descriptions.
namespace errors {
inline constexpr int InvalidCall = 5;       // "Invalid procedure call or argument"
inline constexpr int Overflow = 6;          // "Overflow"
inline constexpr int SubscriptRange = 9;    // "Subscript out of range"
inline constexpr int ObjectNotSet = 91;     // "Object variable or With block variable not set"
inline constexpr int AutomationError = 440; // "Automation error": a failing player call

TrapError invalidCall();
TrapError overflow();
TrapError subscriptOutOfRange();
TrapError objectNotSet();
TrapError automation(const QString& what);
} // namespace errors

} // namespace tunivox
