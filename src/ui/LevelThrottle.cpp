/*
 * Collects level readings and passes them on in frames at least 34 ms apart. feed() stores each
 * reading and either publishes at once or schedules one delayed publish; m_pending marks readings
 * not yet published. A change of recorder or activity raises m_generation, which voids a publish
 * already scheduled.
 */
#include "ui/LevelThrottle.h"

#include "platform/Clock.h"
#include "recording/MeetingRecorder.h"

LevelThrottle::LevelThrottle(QObject *parent) : QObject(parent), m_clock(Clock::system()) {}

LevelThrottle::~LevelThrottle()
{
    ++m_generation;
    m_active = false;
    updateShowing();
}

void LevelThrottle::updateShowing()
{
    // Calls the recorder only when the wanted state changes, so each showing taken is let go once.
    const bool wanted = m_recorder && m_active;
    if (wanted == m_showing)
        return;
    m_showing = wanted;
    if (m_recorder) {
        m_recorder->showLevels(wanted);
        m_recorder->showElapsed(wanted);
    }
}

QObject *LevelThrottle::recorder() const
{
    return m_recorder.data();
}

void LevelThrottle::setRecorder(QObject *recorder)
{
    auto *typed = qobject_cast<MeetingRecorder *>(recorder);
    if (typed == m_recorder)
        return;
    if (m_recorder) {
        disconnect(m_recorder, nullptr, this, nullptr);
        // The old recorder's showing must be released while m_recorder still points to it.
        // Clearing m_showing afterwards lets updateShowing() take a new one on the next recorder.
        if (m_showing) {
            m_recorder->showLevels(false);
            m_recorder->showElapsed(false);
        }
    }
    m_showing = false;
    m_recorder = typed;
    updateShowing();
    ++m_generation;
    m_pending = false;
    m_microphone = typed ? typed->microphoneLevel() : 0;
    m_system = typed ? typed->systemLevel() : 0;
    if (typed) {
        connect(typed, &MeetingRecorder::microphoneLevelChanged, this,
                [this] { feed(Source::microphone, m_recorder->microphoneLevel()); });
        connect(typed, &MeetingRecorder::systemLevelChanged, this,
                [this] { feed(Source::system, m_recorder->systemLevel()); });
    }
    Q_EMIT recorderChanged();
    if (m_active)
        publish();
}

void LevelThrottle::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    ++m_generation;
    updateShowing();
    Q_EMIT activeChanged();
    // Coming back on screen shows the latest readings at once.
    if (active && m_pending)
        publish();
}

void LevelThrottle::setClock(Clock *clock)
{
    // Times from two clocks can't be compared, so the last frame's time is forgotten and the next
    // frame is due at once.
    m_clock = clock ? clock : Clock::system();
    m_lastPublished.reset();
}

void LevelThrottle::feed(Source source, float level)
{
    (source == Source::microphone ? m_microphone : m_system) = level;
    if (m_pending)
        return; // the frame already scheduled takes this reading along
    m_pending = true;
    // m_pending stays set without a timer; setActive(true) sees it and publishes.
    if (!m_active)
        return;
    const auto now = m_clock->monotonicNow();
    // With the last frame at 100 ms and a reading at 110 ms, the wait is 100 + 34 - 110 = 24 ms.
    if (!m_lastPublished || now - *m_lastPublished >= frame)
        publish();
    else
        publishLater(*m_lastPublished + frame - now, m_generation);
}

QCoro::Task<> LevelThrottle::publishLater(std::chrono::milliseconds wait, quint64 generation)
{
    QPointer<LevelThrottle> self(this);
    Clock *clock = m_clock;
    co_await clock->sleep(wait);
    // self is tested first, because the other operands read members of an object that may be gone.
    if (self && generation == m_generation && m_pending && m_active)
        publish();
}

void LevelThrottle::publish()
{
    m_pending = false;
    m_lastPublished = m_clock->monotonicNow();
    if (m_shownMicrophone == m_microphone && m_shownSystem == m_system)
        return;
    m_shownMicrophone = m_microphone;
    m_shownSystem = m_system;
    Q_EMIT levelsChanged();
}
