#pragma once

#include <QString>
#include <QVariant>

// The user-defaults store: an INI file under the XDG config folder, readable by
// its owner only. Keys keep the names the rest of the app documents
// ("recordingLanguage", "detect.zoom", "calendarCache.<id>", ...).
// Main-thread use is the norm; every call is safe from any thread.
namespace UserDefaults {

QString filePath();

QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

bool boolValue(const QString &key, bool fallback);
QString stringValue(const QString &key, const QString &fallback = {});

}
