/*
 * Holds no state: each call looks the raw value up again through CallApp, and displayName()
 * returns a value unknown there unchanged.
 */
#include "ui/DetectionSettings.h"

#include "recording/CallApp.h"

QString DetectionSettings::displayName(const QString &app) const
{
    const auto known = CallApp::fromRawValue(app);
    return known ? known->displayName() : app;
}

bool DetectionSettings::isEnabled(const QString &app) const
{
    const auto known = CallApp::fromRawValue(app);
    return known && known->isEnabled();
}

void DetectionSettings::setEnabled(const QString &app, bool on) const
{
    if (const auto known = CallApp::fromRawValue(app))
        known->setEnabled(on);
}
