#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The per-application detection switches' access to the "detect.<app>" user
// defaults, by raw call-app value ("teams", "chrome", ...). Unknown values
// read as off and are never written.
class DetectionSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // The brand name, shown as it is.
    Q_INVOKABLE QString displayName(const QString &app) const;
    Q_INVOKABLE bool isEnabled(const QString &app) const;
    Q_INVOKABLE void setEnabled(const QString &app, bool on) const;
};
