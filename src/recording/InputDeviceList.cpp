/*
 * Turns audio system snapshots into a microphone list, a resolved microphone choice and an
 * observable model for the picker. The free functions take a fresh snapshot at each call and keep
 * nothing. InputDeviceList caches the last result; when either of its listeners fires, it
 * recomputes both values and signals only what differs.
 */
#include "recording/InputDeviceList.h"

#include <QPointer>

#include "platform/AudioSystem.h"
#include "platform/UserDefaults.h"

namespace {
AudioSystem *orShared(AudioSystem *audio)
{
    return audio ? audio : AudioSystem::shared();
}
}

QList<InputDevice> inputDevices(AudioSystem *audio)
{
    const auto snapshot = orShared(audio)->snapshot();
    QList<InputDevice> list;
    for (const AudioDevice &d : snapshot->sources) {
        // A nameless source could not be chosen: its name is the id, and deviceForUID takes an
        // empty id as no choice.
        if (d.isMonitor || d.name.isEmpty())
            continue;
        list.append(InputDevice{d.name, d.description.isEmpty() ? d.name : d.description});
    }
    return list;
}

QString deviceForUID(const QString &uid, AudioSystem *audio)
{
    if (uid.isEmpty())
        return {};
    const auto snapshot = orShared(audio)->snapshot();
    return snapshot->sourceNamed(uid) ? uid : QString();
}

QString selectedMicrophone(AudioSystem *audio)
{
    audio = orShared(audio);
    const QString chosen = UserDefaults::microphoneUID().value();
    const QString found = deviceForUID(chosen, audio);
    if (!found.isEmpty())
        return found;
    // With no microphone left the server makes a sink's monitor the default input;
    // recording the loudspeakers as the user's voice is no microphone at all.
    const auto snapshot = audio->snapshot();
    // Null when the default names no known source; like a monitor, that yields "".
    const AudioDevice *fallback = snapshot->sourceNamed(snapshot->defaultSource);
    return fallback && !fallback->isMonitor ? fallback->name : QString();
}

InputDeviceList::InputDeviceList(AudioSystem *audio, QObject *parent) : QObject(parent), m_audio(orShared(audio))
{
    m_devices = inputDevices(m_audio);
    m_defaultDeviceID = m_audio->snapshot()->defaultSource;
    // Turns null once this object is destroyed, so a late notification does nothing.
    QPointer<InputDeviceList> self(this);
    m_listener = std::make_unique<PropertyListener>(m_audio, AudioSystem::Property::devices, [self] {
        if (self)
            self->refresh();
    });
    m_defaultListener = std::make_unique<PropertyListener>(m_audio, AudioSystem::Property::defaultInput, [self] {
        if (self)
            self->refresh();
    });
}

void InputDeviceList::refresh()
{
    QList<InputDevice> next = inputDevices(m_audio);
    // Both listeners land here, so a changed default alone must not signal the list. The new value
    // is stored first because slots read it through devices().
    if (next != m_devices) {
        m_devices = std::move(next);
        Q_EMIT devicesChanged();
    }
    const QString def = m_audio->snapshot()->defaultSource;
    if (def != m_defaultDeviceID) {
        m_defaultDeviceID = def;
        Q_EMIT defaultDeviceIDChanged();
    }
}
