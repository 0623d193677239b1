#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

class Clock;
class MeetingRecorder;

// Hands the recorder's two levels to the level meters at most 30 times a second,
// both in the same frame, and not at all while the meters are not on screen:
// while active it holds a showing of the recorder's levels, which the recorder
// measures for nobody else, and of its elapsed time, which the same view shows
// beside them (the recorder's clock ticks slowly while nothing shows it).
// The recorder's signals are taken here in C++, so the meters' bindings run only
// for the frames that reach them. Main thread only.
class LevelThrottle : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The recorder whose levels are shown (a MeetingRecorder); null shows silence.
    Q_PROPERTY(QObject *recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    // False while the window is hidden: nothing is handed on, the latest levels wait.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(float microphoneLevel READ microphoneLevel NOTIFY levelsChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY levelsChanged)

public:
    static constexpr std::chrono::milliseconds frame{34}; // just under 30 a second
    enum class Source { microphone, system };

    explicit LevelThrottle(QObject *parent = nullptr);
    ~LevelThrottle() override;

    QObject *recorder() const;
    void setRecorder(QObject *recorder);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    float microphoneLevel() const { return m_shownMicrophone; }
    float systemLevel() const { return m_shownSystem; }

    // A new reading of one source; what the recorder's signals call.
    void feed(Source source, float level);
    // Tests drive time.
    void setClock(Clock *clock);

Q_SIGNALS:
    void recorderChanged();
    void activeChanged();
    void levelsChanged();

private:
    void publish();
    // Holds the recorder's showing of its levels and its elapsed time while active,
    // lets go otherwise.
    void updateShowing();
    QCoro::Task<> publishLater(std::chrono::milliseconds wait, quint64 generation);

    QPointer<MeetingRecorder> m_recorder;
    Clock *m_clock;
    bool m_active = true;
    float m_microphone = 0;
    float m_system = 0;
    float m_shownMicrophone = 0;
    float m_shownSystem = 0;
    std::optional<std::chrono::milliseconds> m_lastPublished; // monotonic
    bool m_pending = false;
    bool m_showing = false;   // holds a showing of m_recorder's levels and elapsed time
    quint64 m_generation = 0; // drops a scheduled frame after the recorder or activity changed
};
