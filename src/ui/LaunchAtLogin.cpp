/*
 * Keeps a switch in step with the autostart entry. After each change the entry is read again, so
 * its real state and not the request decides what is shown, and the two private setters signal
 * only on a real change.
 */
#include "ui/LaunchAtLogin.h"

#include "platform/AutostartEntry.h"
#include "platform/UrlHandlerEntry.h"
#include "service/L10n.h"

namespace {
QString &programOverride()
{
    static QString program;
    return program;
}
}

LaunchAtLogin::LaunchAtLogin(QObject *parent) : QObject(parent), m_enabled(AutostartEntry::isEnabled()) {}

void LaunchAtLogin::setProgramForTesting(const QString &program)
{
    programOverride() = program;
}

void LaunchAtLogin::reload()
{
    setError({});
    setEnabledState(AutostartEntry::isEnabled());
}

void LaunchAtLogin::setEnabled(bool on)
{
    setError({});
    // Takes the requested state first, so that going back after a failure is a real change.
    // Otherwise a failed switch-on would go from false to false, with no enabledChanged to reset
    // the control.
    setEnabledState(on);
    const QString program = programOverride().isEmpty() ? UrlHandlerEntry::currentProgram() : programOverride();
    const std::optional<QString> failure = on ? AutostartEntry::enable(program) : AutostartEntry::disable();
    if (failure) {
        const QString text =
            on ? L10n::shared()->translate(u"Brevanto couldn't be added to the apps that open at login: %1")
               : L10n::shared()->translate(u"Brevanto couldn't be removed from the apps that open at login: %1");
        setError(text.arg(*failure));
    }
    // Whatever happened, the switch shows what the desktop will do.
    setEnabledState(AutostartEntry::isEnabled());
}

void LaunchAtLogin::setEnabledState(bool on)
{
    if (m_enabled == on)
        return;
    m_enabled = on;
    Q_EMIT enabledChanged();
}

void LaunchAtLogin::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}
