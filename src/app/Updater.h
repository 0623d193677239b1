#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "app/UpdateHold.h"
#include "platform/UpdateBackend.h"

class Clock;
class UserPresence;

// Keeps the app up to date without ever cutting into a meeting. An update is
// looked for in the background (at start, on waking, when the early channel
// is switched on, daily, and when the user asks), downloaded and verified by
// the backend, and installed only when nothing holds it (a recording, an open
// question, a call on the microphone) and the user has not been active for a
// full minute; then the app restarts into the new version. Main thread only.
class Updater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app creates its one update controller")

    Q_PROPERTY(Unavailable unavailable READ unavailable CONSTANT)
    // The running version, "1.4.2 (318)".
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool updateWaiting READ updateWaiting NOTIFY updateWaitingChanged)
    Q_PROPERTY(QString waitingVersion READ waitingVersion NOTIFY waitingVersionChanged)
    Q_PROPERTY(CheckResult checkResult READ checkResult NOTIFY checkResultChanged)
    // The last update offered failed its checks and was not installed.
    Q_PROPERTY(bool updateRefused READ updateRefused NOTIFY updateRefusedChanged)
    Q_PROPERTY(
        bool updateBleedingEdge READ updateBleedingEdge WRITE setUpdateBleedingEdge NOTIFY updateBleedingEdgeChanged)
    // "recording", "prompt", "call" or "": what holds an update now.
    Q_PROPERTY(QString hold READ holdName NOTIFY holdChanged)

public:
    using Hold = UpdateHold;

    enum class Unavailable {
        None,              // updates run
        DebugBuild,        // this build carries no release feed
        NotInApplications, // the AppImage sits in a folder the user cannot write
        PackageManaged,    // a package manager (or a build tree) provides the app
    };
    Q_ENUM(Unavailable)

    enum class CheckResult { NoResult, Checking, UpToDate, Failed };
    Q_ENUM(CheckResult)

    static constexpr std::chrono::seconds tickInterval{5};
    static constexpr std::chrono::seconds quietTime{60};
    static constexpr std::chrono::seconds awayAfter{300};
    static constexpr std::chrono::seconds resultShownFor{15};
    static constexpr std::chrono::hours checkInterval{24};

    struct Dependencies
    {
        UpdateBackend *backend = nullptr; // required
        Clock *clock = nullptr;           // null: the system clock
        UserPresence *presence = nullptr; // required
        // Starts the app again from the given file once the app has quit.
        std::function<void(const QString &appFile)> restart;
        // The app is in front, or one of its normal windows is open (the
        // prompt panel and the toast do not count). Empty: Qt's windows decide.
        std::function<bool()> appInForeground;
        // Tells the user once, shortly after launch, that updates need the app
        // in a folder they can write. Empty: a message box.
        std::function<void()> showMoveNotice;
    };

    explicit Updater(Dependencies dependencies, QObject *parent = nullptr);
    ~Updater() override;

    Unavailable unavailable() const { return m_unavailable; }
    QString versionText() const;
    bool updateWaiting() const { return m_updateWaiting; }
    QString waitingVersion() const { return m_waitingVersion.value_or(QString()); }
    CheckResult checkResult() const { return m_checkResult; }
    bool updateRefused() const { return m_updateRefused; }
    bool updateBleedingEdge() const;
    void setUpdateBleedingEdge(bool on);
    QSet<QString> allowedChannels() const;

    // How the app starts again from the installed file; set before start().
    void setRestart(std::function<void(const QString &appFile)> restart) { m_restart = std::move(restart); }
    // The coordinator's answer to "must an update wait?"; set before start().
    void setHold(std::function<std::optional<Hold>()> hold);
    std::optional<Hold> hold() const;
    QString holdName() const;

    void start();
    // The settings' "Check for updates…".
    Q_INVOKABLE void checkForUpdates();
    // The settings' "Restart to update".
    Q_INVOKABLE void installNow();
    // Reads the hold again, for a view that shows it.
    Q_INVOKABLE void refreshHold();
    // A look for updates is under way.
    bool isChecking() const { return m_checking; }
    // The machine woke from sleep.
    void machineDidWake();
    // One turn of the installation rule (every tickInterval).
    void tick();

Q_SIGNALS:
    void updateWaitingChanged();
    void waitingVersionChanged();
    void checkResultChanged();
    void updateRefusedChanged();
    void updateBleedingEdgeChanged();
    void holdChanged();

private:
    static QCoro::Task<> tickLoop(QPointer<Updater> self, Clock *clock);
    static QCoro::Task<> clearResultLater(QPointer<Updater> self, Clock *clock, quint64 generation);
    static QCoro::Task<> moveNoticeLater(QPointer<Updater> self, Clock *clock);
    static QCoro::Task<> backgroundCheck(QPointer<Updater> self);
    void startBackgroundCheck();
    void finishCheck(CheckResult result);
    void installWaiting(bool asked);
    void failed(const QString &reason, bool refused);
    bool userIsActive() const;
    void updateChannelTag() const;
    void setUpdateWaiting(bool waiting);
    void setWaitingVersion(std::optional<QString> version);
    void setCheckResult(CheckResult result);
    void setUpdateRefused(bool refused);
    void setHoldName(const QString &name);

    UpdateBackend *m_backend;
    Clock *m_clock;
    UserPresence *m_presence;
    std::function<void(const QString &)> m_restart;
    std::function<bool()> m_appInForeground;
    std::function<void()> m_showMoveNotice;
    std::function<std::optional<Hold>()> m_hold;
    Unavailable m_unavailable;

    bool m_updateWaiting = false;
    std::optional<QString> m_waitingVersion;
    CheckResult m_checkResult = CheckResult::NoResult;
    bool m_updateRefused = false;
    QString m_holdName;
    std::optional<UpdateBackend::Downloaded> m_install;
    std::optional<std::chrono::milliseconds> m_quietSince;
    std::optional<Hold> m_lastHold;
    std::optional<std::chrono::milliseconds> m_lastCheckAt;
    quint64 m_clearGeneration = 0;
    bool m_checking = false;
    bool m_started = false;
};
