// The one wiring point: builds settings, the main window, the now-playing display and
// the desktop integration in that order, runs start-up and tuning, and tears down in
// reverse.
#pragma once

#include "app/core/TuneIntent.h"
#include "platform/SettingsStore.h"
#include "ui/Splash.h"
#include "ui/frmTunivox.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace tunivox {

// Seams for the services that start-up and tuning call on (the tray and the media-key
// hook); the app fills them in when it wires the desktop layer.
struct DesktopSeams {
    std::function<void()> trayStartup;                      // tray set-up and greeting
    std::function<void(const QString& station)> trayNotice; // "Connecting to ..."
    std::function<void(bool install)> mediaKeyHook;
    std::function<void()> trayTeardown; // destroys the tray component
};

class TunivoxApp : public QObject {
    Q_OBJECT
public:
    explicit TunivoxApp(SettingsStore& settings, QObject* parent = nullptr);
    ~TunivoxApp() override;

    // Shows the splash; the main window follows one second later. While the splash shows,
    // the main window is built, hidden, so that showing it takes little time.
    void start();
    // Creates and loads the main window directly (what the splash's timer does).
    void showMainWindow();

    frmTunivox* form() const { return m_Form; }
    DesktopSeams& seams() { return m_seams; }

    void Form_Load();
    void Form_Unload();
    void mnuExit_Click();
    void List1_DblClick();
    // What "&Exit" does, from outside the window (an ending signal, the desktop's Quit);
    // before the main window exists it just ends the program.
    void exitProgram();
    // Tunes an address that is not in the list (the desktop's "open" request) the way a
    // row is tuned, without remembering a list position.
    void tuneAddress(const QString& address);

    static const QString& applicationName();

signals:
    void mainWindowShown();
    void finished();

private:
    void prepareMainWindow();
    void finishUnload();
    void handOver(const QString& address);
    void wireMediaPlayerService();
    void loadCatalogue();
    static void fillCatalogue(QListWidget* list);
    void restorePosition();
    void wireTuneIntent();
    void followIntent(TuneIntent::Decision decision, bool pressed = false);
    void wireHeapTrim();
    void wireDesktop();
    void wireNowPlaying();

    SettingsStore& m_settings;
    QPointer<frmTunivox> m_Form;            // the main window once it has been loaded
    std::unique_ptr<frmTunivox> m_prepared; // built while the splash shows, not yet loaded
    QPointer<Splash> m_splash;
    DesktopSeams m_seams;
    // Where the user points in List1, and the preparation it asks of the player.
    TuneIntent m_intent;
    QElapsedTimer m_intentClock;
    QTimer m_intentCheck;     // for a keyboard selection's rest
    bool m_restoring = false; // the remembered row being selected: not the user's pointing
    struct Wiring;
    std::unique_ptr<Wiring> m_wiring;
};

} // namespace tunivox
