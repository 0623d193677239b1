#include "ui/MenuSupport.h"

#include <QMetaEnum>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardPaths>

#include "recording/CallApp.h"
#include "recording/MeetingRecorder.h"

MenuSupport::MenuSupport(QObject *parent)
    : QObject(parent)
{
}

MenuSupport *MenuSupport::create(QQmlEngine *engine, QJSEngine *)
{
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
    return QString::fromLatin1(QMetaEnum::fromType<MeetingRecorder::State>().valueToKey(state));
}

bool MenuSupport::openSoundSettings() const
{
    // The first sound panel this desktop has; fixed commands, no outside input.
    const QList<QStringList> panels{
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
    };
    for (const QStringList &panel : panels) {
        const QString program = QStandardPaths::findExecutable(panel.first());
        if (!program.isEmpty() && QProcess::startDetached(program, panel.mid(1)))
            return true;
    }
    return false;
}
