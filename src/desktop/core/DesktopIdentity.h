// The names the desktop knows the program by. One id for the desktop entry, the icon, the
// AppStream component and the window's desktop file name; the media-player bus name is the
// name media controllers look for.
#pragma once

#include <QString>

namespace tunivox::desktop {

inline const QString kDesktopId = QStringLiteral("com.tivelo.Tunivox");
inline const QString kIdentity = QStringLiteral("Tivelo Tunivox");
inline const QString kMprisBusName = QStringLiteral("org.mpris.MediaPlayer2.tivelotunivox");
inline const QString kMprisObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString kMprisRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
inline const QString kMprisPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace tunivox::desktop
