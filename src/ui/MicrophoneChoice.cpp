/*
 * Builds the list that a microphone picker shows and carries the user's pick to the stored setting
 * and the recorder. The choice is read from the settings at construction and then lives in a
 * member, which both the rows and the current index are worked out from on demand. A device or
 * language change just announces new rows; choose() alone writes the setting.
 */
#include "ui/MicrophoneChoice.h"

#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"
#include "service/L10n.h"

namespace {}

MicrophoneChoice::MicrophoneChoice(QObject *parent) : MicrophoneChoice(nullptr, parent) {}

MicrophoneChoice::MicrophoneChoice(AudioSystem *audio, QObject *parent)
    : QObject(parent), m_list(audio), m_choice(UserDefaults::microphoneUID().value())
{
    connect(&m_list, &InputDeviceList::devicesChanged, this, &MicrophoneChoice::rowsChanged);
    // The row texts follow the interface language.
    connect(L10n::shared(), &L10n::codeChanged, this, &MicrophoneChoice::rowsChanged);
}

void MicrophoneChoice::setRecorder(MeetingRecorder *recorder)
{
    if (m_recorder == recorder)
        return;
    m_recorder = recorder;
    Q_EMIT recorderChanged();
}

QVariantList MicrophoneChoice::rows() const
{
    QVariantList rows;
    auto row = [](const QString &id, const QString &name, bool missing) {
        return QVariantMap{
            {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("missing"), missing}};
    };
    rows.append(row(QString(), L10n::shared()->translate(u"System default"), false));
    // An empty choice is the default row, so it counts as found and no row for a missing device is
    // added.
    bool listed = m_choice.isEmpty();
    for (const InputDevice &device : m_list.devices()) {
        rows.append(row(device.id, device.name, false));
        listed = listed || device.id == m_choice;
    }
    if (!listed)
        rows.append(row(m_choice, L10n::shared()->translate(u"Not connected (system default is used)"), true));
    return rows;
}

int MicrophoneChoice::currentIndex() const
{
    if (m_choice.isEmpty())
        return 0;
    // Must number rows as rows() does. With two devices, a choice of the second gives i = 1 and
    // row 2; an unlisted choice gives row 3.
    const QList<InputDevice> &devices = m_list.devices();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (devices[i].id == m_choice)
            return int(i) + 1;
    }
    return int(devices.size()) + 1; // the row of the device that is not connected
}

void MicrophoneChoice::choose(const QString &id)
{
    if (id == m_choice)
        return;
    m_choice = id;
    if (id.isEmpty())
        UserDefaults::microphoneUID().remove();
    else
        UserDefaults::microphoneUID().set(id);
    // The setting is already written when views and recorder hear of the change.
    Q_EMIT choiceChanged();
    Q_EMIT rowsChanged();
    if (m_recorder)
        m_recorder->restartMicrophone();
}
