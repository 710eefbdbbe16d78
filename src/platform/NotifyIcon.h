// The notification-area call: one icon's record handed to the shell with a message
// (add, modify, delete, set focus, set version), and the notification codes that come
// back for that icon. The record keeps the shell's 936-byte layout byte for byte, so the
// tray component above this interface is the same on every platform.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tunivox {

namespace notify {

inline constexpr std::size_t RecordSize = 936;
using Record = std::array<uint8_t, RecordSize>;

// Messages.
inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;
inline constexpr uint32_t NIM_SETFOCUS = 3;
inline constexpr uint32_t NIM_SETVERSION = 4;

// uFlags: which fields a call carries.
inline constexpr uint32_t NIF_MESSAGE = 0x1;
inline constexpr uint32_t NIF_ICON = 0x2;
inline constexpr uint32_t NIF_TIP = 0x4;
inline constexpr uint32_t NIF_INFO = 0x10;

// dwInfoFlags: balloon icon kind (low nibble) and sound.
inline constexpr uint32_t NIIF_NONE = 0x0;
inline constexpr uint32_t NIIF_INFO = 0x1;
inline constexpr uint32_t NIIF_WARNING = 0x2;
inline constexpr uint32_t NIIF_ERROR = 0x3;
inline constexpr uint32_t NIIF_USER = 0x4;
inline constexpr uint32_t NIIF_ICON_MASK = 0xF;
inline constexpr uint32_t NIIF_NOSOUND = 0x10;

// Field offsets and sizes in bytes.
inline constexpr std::size_t OffCbSize = 0;
inline constexpr std::size_t OffHWnd = 4;
inline constexpr std::size_t OffUID = 8;
inline constexpr std::size_t OffUFlags = 12;
inline constexpr std::size_t OffUCallbackMessage = 16;
inline constexpr std::size_t OffHIcon = 20;
inline constexpr std::size_t OffSzTip = 24;
inline constexpr std::size_t SizeSzTip = 256;
inline constexpr std::size_t OffDwState = 280;
inline constexpr std::size_t OffDwStateMask = 284;
inline constexpr std::size_t OffSzInfo = 288;
inline constexpr std::size_t SizeSzInfo = 512;
inline constexpr std::size_t OffUTimeout = 800; // shared with uVersion
inline constexpr std::size_t OffSzInfoTitle = 804;
inline constexpr std::size_t SizeSzInfoTitle = 128;
inline constexpr std::size_t OffDwInfoFlags = 932;

// Notification codes for the icon (mouse messages and balloon notifications).
inline constexpr int32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr int32_t WM_LBUTTONUP = 0x0202;
inline constexpr int32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr int32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr int32_t WM_RBUTTONUP = 0x0205;
inline constexpr int32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr int32_t NIN_BALLOONSHOW = 0x0402;
inline constexpr int32_t NIN_BALLOONHIDE = 0x0403;
inline constexpr int32_t NIN_BALLOONTIMEOUT = 0x0404;
inline constexpr int32_t NIN_BALLOONUSERCLICK = 0x0405;

inline uint32_t readU32(const Record& record, std::size_t offset) {
    return uint32_t(record[offset]) | uint32_t(record[offset + 1]) << 8 | uint32_t(record[offset + 2]) << 16 |
           uint32_t(record[offset + 3]) << 24;
}

inline void writeU32(Record& record, std::size_t offset, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

// The text of a UTF-16LE field up to its first NUL (or the whole field when it has none).
inline QString readText(const Record& record, std::size_t offset, std::size_t sizeBytes) {
    QString text;
    for (std::size_t i = 0; i + 1 < sizeBytes; i += 2) {
        const char16_t unit = char16_t(record[offset + i] | record[offset + i + 1] << 8);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

} // namespace notify

// One notification-area icon as the platform offers it.
class NotifyIcon {
public:
    virtual ~NotifyIcon() = default;

    // Carries out one message with the icon's record; nonzero when the platform did it.
    virtual int32_t Shell_NotifyIconW(uint32_t message, const notify::Record& record) = 0;

    // Where the icon's notification codes go (mouse codes 513..518, balloon codes
    // 1026..1029), synchronously on the GUI thread. An empty function stops delivery.
    virtual void setNotificationSink(std::function<void(int32_t code)> sink) = 0;
};

} // namespace tunivox
