/*
 * Gives QML small lookups on call apps and recorder states, and a way to open the sound settings.
 * It keeps no state; a raw value that CallApp does not recognise gives an empty name and counts as
 * no browser.
 */
#include "ui/MenuSupport.h"

#include <QMetaEnum>
#include <QQmlEngine>

#include "platform/SoundSettings.h"
#include "recording/CallApp.h"
#include "recording/MeetingRecorder.h"

MenuSupport::MenuSupport(QObject *parent) : QObject(parent) {}

MenuSupport *MenuSupport::create(QQmlEngine *engine, QJSEngine *)
{
    // As the parent, the engine deletes this object when it goes.
    return new MenuSupport(engine);
}

QString MenuSupport::appName(const QString &rawValue) const
{
    const auto app = CallApp::fromRawValue(rawValue);
    return app ? app->displayName() : QString();
}

bool MenuSupport::isBrowser(const QString &rawValue) const
{
    const auto app = CallApp::fromRawValue(rawValue);
    return app && app->isBrowser();
}

QString MenuSupport::recorderStateName(int state) const
{
    // valueToKey() returns null for a number outside the enum, which becomes an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<MeetingRecorder::State>().valueToKey(state));
}

bool MenuSupport::openSoundSettings() const
{
    return SoundSettings::open();
}
