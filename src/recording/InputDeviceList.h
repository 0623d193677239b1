#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/PropertyListener.h"

class AudioSystem;

// One microphone as the picker shows it: the source's stable name and its description.
struct InputDevice
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString id;   // the source name; what "microphoneUID" stores
    QString name; // the description; the id when there is none

    bool operator==(const InputDevice &) const = default;
};

// The microphones in the server's order: sources that are not monitors of a sink and
// not this app's own.
QList<InputDevice> inputDevices(AudioSystem *audio = nullptr);
// The source with exactly this name, monitors included (a stored choice the list hides
// is still honoured); "" when none.
QString deviceForUID(const QString &uid, AudioSystem *audio = nullptr);
// The source a microphone start uses: the user default "microphoneUID" when such a
// source exists, else the server's default input unless that is a sink's monitor,
// else "" (none). Read at every call.
QString selectedMicrophone(AudioSystem *audio = nullptr);

// The live list for the microphone picker; follows devices coming and going and the
// default input. Main thread only.
class InputDeviceList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<InputDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString defaultDeviceID READ defaultDeviceID NOTIFY defaultDeviceIDChanged)
public:
    explicit InputDeviceList(AudioSystem *audio = nullptr, QObject *parent = nullptr);

    const QList<InputDevice> &devices() const { return m_devices; }
    // The server's default input, for the picker's "system default" entry.
    const QString &defaultDeviceID() const { return m_defaultDeviceID; }

Q_SIGNALS:
    void devicesChanged();
    void defaultDeviceIDChanged();

private:
    void refresh();

    AudioSystem *m_audio;
    QList<InputDevice> m_devices;
    QString m_defaultDeviceID;
    std::unique_ptr<PropertyListener> m_listener;
    std::unique_ptr<PropertyListener> m_defaultListener;
};
