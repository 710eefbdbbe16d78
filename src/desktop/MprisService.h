// The program on the session bus as a media player, so that media keys, sound menus,
// lock screens and `playerctl` drive it while its window is hidden: the two interfaces
// under /org/mpris/MediaPlayer2, with PropertiesChanged sent whenever a property changes.
// The transport commands are handed to the same code as the window's letter keys.
#pragma once

#include "desktop/core/MprisModel.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <functional>

namespace tunivox {

// What the bus may ask of the program, and what it reads back.
struct MprisCommands {
    std::function<void(char letter)> letterKey; // the window's letter shortcuts (P, S, N, B)
    std::function<void()> raise;                // the tray menu's Show
    std::function<void()> quit;                 // the tray menu's Exit
    std::function<void(const QString& address)> tune;
    std::function<void(int volume)> setVolume; // 0..100
    std::function<PlayerSnapshot()> snapshot;
};

enum class NameClaim { Claimed, HeldByAnother, Unavailable };
// Claims a bus name; Unavailable when the bus refuses for another reason (or is absent).
NameClaim claimBusName(QDBusConnection bus, const QString& name);
// True when a program holds the program's own bus name and answered the request to show its
// window.
bool askRunningToRaise(QDBusConnection bus);

class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    MprisService(QDBusConnection bus, MprisCommands commands, QObject* parent = nullptr);
    ~MprisService() override;

    // Whether the object is on the bus.
    bool registered() const { return m_registered; }

    // Reads the program's state again and announces what changed.
    void refresh();

    // For the adaptors.
    const MprisCommands& commands() const { return m_commands; }
    QVariant playerProperty(const QString& name) const { return m_player.value(name); }
    void openUri(const QString& uri);
    void pressLetter(char letter);
    void play();
    void pause();

private:
    QDBusConnection m_bus;
    MprisCommands m_commands;
    QVariantMap m_player; // the Player properties last announced
    bool m_registered = false;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(MprisService* service);
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return mpris::supportedUriSchemes(); }
    QStringList supportedMimeTypes() const { return mpris::supportedMimeTypes(); }

public slots:
    void Raise();
    void Quit();

private:
    MprisService* m_service;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ always)
    Q_PROPERTY(bool CanPause READ always)
    Q_PROPERTY(bool CanSeek READ never)
    Q_PROPERTY(bool CanControl READ always)
public:
    explicit MprisPlayerAdaptor(MprisService* service);
    QString playbackStatus() const;
    double rate() const { return 1.0; }
    void setRate(double) {} // live streams play at their own pace
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const { return 0; }
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool always() const { return true; }
    bool never() const { return false; }

public slots:
    void PlayPause();
    void Play();
    void Pause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri);

signals:
    void Seeked(qlonglong position);

private:
    MprisService* m_service;
};

} // namespace tunivox
