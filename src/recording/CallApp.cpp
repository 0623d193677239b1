#include "recording/CallApp.h"

#include <QFileInfo>

#include "platform/UserDefaults.h"

namespace {

// How a call application shows itself on Linux, tested in this order:
//  1. bundleIDPrefixes: application.id or the Flatpak app id begins with one;
//  2. binaries: application.process.binary, or the file name of /proc/<pid>/exe, is one;
//  3. names: application.name is one (Zoom's audio engine names itself, not its binary);
//  4. pathFragments: the executable's path contains one.
// Everything is compared case-sensitively, exactly as written.
struct MatchRule
{
    std::initializer_list<const char *> bundleIDPrefixes;
    std::initializer_list<const char *> binaries;
    std::initializer_list<const char *> names;
    std::initializer_list<const char *> pathFragments;
};

const MatchRule &ruleFor(CallApp app)
{
    static const MatchRule teams{
        {"com.microsoft.teams", "com.github.IsmaelMartinez.teams_for_linux"},
        {"teams", "teams-for-linux", "ms-teams"},
        {"Microsoft Teams", "teams-for-linux"},
        {"/teams-for-linux/", "/share/teams/"},
    };
    static const MatchRule zoom{{"us.zoom."}, {"zoom"}, {"ZOOM VoiceEngine"}, {"/opt/zoom/"}};
    static const MatchRule webex{
        {"Cisco-Systems.Spark", "com.webex.", "com.cisco.webex"},
        {"CiscoCollabHost", "webex"},
        {"Webex"},
        {"/opt/Webex/"},
    };
    static const MatchRule chrome{
        {"com.google.Chrome", "org.chromium.Chromium"},
        {"chrome", "chromium", "google-chrome", "chromium-browser"},
        {"Google Chrome", "Chromium"},
        {"/opt/google/chrome/", "/usr/lib/chromium/"},
    };
    // Safari has no Linux build: nothing a Linux process says can name it.
    static const MatchRule safari{{}, {}, {}, {}};
    static const MatchRule firefox{
        {"org.mozilla.firefox"},
        {"firefox", "firefox-esr", "firefox-bin"},
        {"Firefox"},
        {"/usr/lib/firefox/", "/usr/lib/firefox-esr/"},
    };
    switch (CallApp::Value(app)) {
    case CallApp::teams:
        return teams;
    case CallApp::zoom:
        return zoom;
    case CallApp::webex:
        return webex;
    case CallApp::chrome:
        return chrome;
    case CallApp::safari:
        return safari;
    case CallApp::firefox:
        return firefox;
    }
    return safari;
}

bool isOneOf(const QString &value, std::initializer_list<const char *> list)
{
    if (value.isEmpty())
        return false;
    for (const char *item : list) {
        if (value == QLatin1String(item))
            return true;
    }
    return false;
}

}

std::optional<CallApp> CallApp::fromRawValue(QStringView raw)
{
    for (Value v : allCases()) {
        if (CallApp(v).rawValue() == raw)
            return CallApp(v);
    }
    return std::nullopt;
}

QString CallApp::rawValue() const
{
    switch (m_value) {
    case teams:
        return QStringLiteral("teams");
    case zoom:
        return QStringLiteral("zoom");
    case webex:
        return QStringLiteral("webex");
    case chrome:
        return QStringLiteral("chrome");
    case safari:
        return QStringLiteral("safari");
    case firefox:
        return QStringLiteral("firefox");
    }
    return {};
}

QString CallApp::displayName() const
{
    switch (m_value) {
    case teams:
        return QStringLiteral("Microsoft Teams");
    case zoom:
        return QStringLiteral("Zoom");
    case webex:
        return QStringLiteral("Webex");
    case chrome:
        return QStringLiteral("Google Chrome");
    case safari:
        return QStringLiteral("Safari");
    case firefox:
        return QStringLiteral("Firefox");
    }
    return {};
}

bool CallApp::isEnabled() const
{
    // Browsers are off until the user turns them on: most of their audio is no call.
    return UserDefaults::detect(rawValue(), !isBrowser()).value();
}

void CallApp::setEnabled(bool on) const
{
    UserDefaults::detect(rawValue(), !isBrowser()).set(on);
}

bool CallApp::matches(const AudioProcess &p) const
{
    const MatchRule &rule = ruleFor(*this);
    for (const char *prefix : rule.bundleIDPrefixes) {
        if (!p.bundleID.isEmpty() && p.bundleID.startsWith(QLatin1String(prefix)))
            return true;
    }
    if (isOneOf(p.binary, rule.binaries))
        return true;
    if (!p.path.isEmpty() && isOneOf(QFileInfo(p.path).fileName(), rule.binaries))
        return true;
    if (isOneOf(p.name, rule.names))
        return true;
    for (const char *fragment : rule.pathFragments) {
        if (p.path.contains(QLatin1String(fragment)))
            return true;
    }
    return false;
}
