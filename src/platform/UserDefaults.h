#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// The user-defaults store: an INI file under the XDG config folder, readable by
// its owner only. Every key the app keeps is declared once below with its type
// and default; the untyped calls are the store itself (and what tests use to
// write a file as an older version, or a hand, left it).
// Main-thread use is the norm; every call is safe from any thread.
namespace UserDefaults {

QString filePath();

QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

// An INI file keeps no types: a bool comes back as the text it was written as.
// A bool, or the text "true" or "1", reads as true; a bool, or "false" or "0",
// as false; anything else (other text, a number, a list) is no answer, and the
// caller's fallback applies.
std::optional<bool> storedBool(const QString &key);
bool boolValue(const QString &key, bool fallback);
QString stringValue(const QString &key, const QString &fallback = {});

// One key with its type and default. T is bool, QString or QByteArray (JSON
// documents are kept as their compact text).
template<typename T> class Setting
{
public:
    Setting(QString key, T fallback = T()) : m_key(std::move(key)), m_fallback(std::move(fallback)) {}

    const QString &key() const { return m_key; }
    const T &fallback() const { return m_fallback; }

    // What is stored, when there is something readable as T.
    std::optional<T> stored() const;
    T value() const { return stored().value_or(m_fallback); }
    void set(const T &value) const { setValue(m_key, QVariant::fromValue(value)); }
    void remove() const { UserDefaults::remove(m_key); }

private:
    QString m_key;
    T m_fallback;
};

template<> std::optional<bool> Setting<bool>::stored() const;
template<> std::optional<QString> Setting<QString>::stored() const;
template<> std::optional<QByteArray> Setting<QByteArray>::stored() const;

// --- every key of the app ---

// Interface language: "auto" (the desktop's) or a language code.
const Setting<QString> &uiLanguage();
// Language of recorded meetings: "auto" or a language code.
const Setting<QString> &recordingLanguage();
// The prompt answers itself when its countdown runs out.
const Setting<bool> &autoAnswerPrompts();
// A detected call starts recording without asking.
const Setting<bool> &autoStartRecording();
// Asks whether the user is still in the meeting after a long silence.
const Setting<bool> &stillInMeetingCheck();
// Microphone and call audio on two channels instead of one.
const Setting<bool> &betaSeparateTracks();
// The chosen microphone's device name; empty follows the default input.
const Setting<QString> &microphoneUID();
// The first run's permission steps are done.
const Setting<bool> &permissionsOnboarded();
// The user has allowed the capture of call audio once.
const Setting<bool> &systemAudioAsked();
// Updates come from the bleeding-edge channel.
const Setting<bool> &updateBleedingEdge();
// Uploads also run on a metered (mobile) connection.
const Setting<bool> &uploadOverCellular();
// The last recording handed to the service, for the menu's link to it.
const Setting<QString> &lastFinalizedRecording();
// The signed-in user as last seen, shown until the service answers.
const Setting<QByteArray> &cachedUser();
// Which session the stored refresh token belongs to.
const Setting<QByteArray> &sessionRecord();
// "detect.<app>": whether a call in that application is detected.
Setting<bool> detect(const QString &callApp, bool fallback);
// "calendarCache.<user id>": the user's calendar events as last fetched.
Setting<QByteArray> calendarCache(const QString &userId);
// A global shortcut's keys by its name ("toggleRecording"), as portable text.
Setting<QString> shortcut(const QString &name);

}
