#pragma once

#include <QHashFunctions>
#include <QString>
#include <array>
#include <chrono>
#include <optional>

#include "platform/AudioSystem.h"

// A call application the app recognises, in the order the detector tests them.
class CallApp
{
public:
    enum Value : quint8 { teams, zoom, webex, chrome, safari, firefox };

    constexpr CallApp(Value v) : m_value(v) {}
    constexpr operator Value() const { return m_value; }

    static constexpr std::array<Value, 6> allCases() { return {teams, zoom, webex, chrome, safari, firefox}; }
    // Accepts exactly the six raw values.
    static std::optional<CallApp> fromRawValue(QStringView raw);

    QString rawValue() const;
    // The brand name; the English text is also its translation key.
    QString displayName() const;
    bool isBrowser() const { return m_value == chrome || m_value == safari || m_value == firefox; }
    // How long the microphone must be held before it counts as a call.
    std::chrono::seconds inCallAfter() const
    {
        return isBrowser() ? std::chrono::seconds(10) : std::chrono::seconds(4);
    }

    // The user's detection switch: user default "detect.<raw value>" when it holds a
    // boolean, else on for the native apps and off for the browsers.
    bool isEnabled() const;
    void setEnabled(bool on) const;

    // Whether the process belongs to this application, from what the sound server and
    // /proc tell about it (see CallApp.cpp for the table).
    bool matches(const AudioProcess &process) const;

private:
    Value m_value;
};

inline size_t qHash(CallApp app, size_t seed = 0) noexcept
{
    return ::qHash(quint8(CallApp::Value(app)), seed);
}
