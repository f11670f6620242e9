#pragma once
// The media-player service on the session bus (org.mpris.MediaPlayer2.<name>
// at /org/mpris/MediaPlayer2): the root interface (raise, quit, identity)
// and the player interface (play, pause, stop, volume, what is on air), so
// that media keys and desktop widgets can drive the program.
//
// The service does nothing by itself: the window hands in what each command
// does (Controls) and tells it the state it shows (update); every property
// that update changes is announced with PropertiesChanged.
//
// Threads: the object, its adaptors and the controls live on the thread
// that made it (the GUI thread); Qt delivers the bus's calls there. Nothing
// here waits for the bus: the name is asked for with an asynchronous call.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

struct TMprisState
{
    enum class Status { Stopped, Paused, Playing };
    Status status = Status::Stopped;
    QString title;     // the now-playing title, or the station name while there is none
    QString station;   // the station's name
    QString artUrl;    // file:// URL of the station's logo; empty when there is none
    double volume = 0; // 0..1

    bool operator==(const TMprisState &) const = default;
};

class TMprisService : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        std::function<void()> raise;
        std::function<void()> quit;
        std::function<void()> playPause;
        std::function<void()> play;
        std::function<void()> pause;
        std::function<void()> stop;
        std::function<void(double volume)> setVolume; // 0..1, already clamped
    };

    static constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
    static constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
    static constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

    // name: the last part of the bus name. bus must be connected.
    TMprisService(QDBusConnection bus, QString name, Controls controls, QObject *parent = nullptr);
    ~TMprisService() override;
    TMprisService(const TMprisService &) = delete;
    TMprisService &operator=(const TMprisService &) = delete;

    // Puts the object on the bus and asks for the name without waiting.
    // done runs on this object's thread with the name taken, or with an
    // empty name and the reason. When another program holds the name, the
    // name with ".instance<pid>" is tried, as the media-player rules ask.
    void publish(std::function<void(const QString &busName, const QString &error)> done);

    // Takes the state the window shows; announces each property it changes.
    void update(const TMprisState &state);
    const TMprisState &state() const { return m_state; }

    // What the adaptors answer.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    const Controls &controls() const { return m_controls; }

    static QString statusText(TMprisState::Status status);

private:
    void requestName(const QString &busName, bool fallbackLeft,
                     std::function<void(const QString &, const QString &)> done);
    void announce(const QVariantMap &changed);

    QDBusConnection m_bus;
    QString m_name;
    Controls m_controls;
    TMprisState m_state;
    quint64 m_track = 0; // counts the titles; names the track in the metadata
    QString m_busName;   // the name this object holds, once granted
    bool m_registered = false;
};
