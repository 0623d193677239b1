/*
 * Looks for updates, keeps a downloaded one waiting and installs it once no hold applies and the
 * user is not active in the app. start() launches a first check and the tick loop;
 * backgroundCheck() stores a download in m_install, and tick() passes it to installWaiting() after
 * an unbroken quiet stretch, while installNow() skips that stretch. Coroutines hold the updater by
 * QPointer and test it after each wait. No check runs before start() or when the app cannot update
 * itself.
 */
#include "app/Updater.h"

#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "platform/AppImageUpdates.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "platform/UserDefaults.h"
#include "platform/UserPresence.h"
#include "service/AppConfig.h"
#include "service/L10n.h"

namespace {

Updater::Unavailable unavailableFor(UpdateBackend::Availability availability)
{
    switch (availability) {
    case UpdateBackend::Availability::available:
        return Updater::Unavailable::None;
    case UpdateBackend::Availability::notConfigured:
        return Updater::Unavailable::DebugBuild;
    case UpdateBackend::Availability::notSelfManaged:
        return Updater::Unavailable::PackageManaged;
    case UpdateBackend::Availability::folderNotWritable:
        return Updater::Unavailable::NotInApplications;
    }
    return Updater::Unavailable::DebugBuild;
}

// The app is in front or shows a normal window; floating panels (the prompt,
// the toast) and popups do not count.
bool qtAppInForeground()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return true;
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        // Compared by equality, not as bits: tool windows, popups and tooltips share the
        // Qt::Window bit and would pass a bit test.
        const Qt::WindowType type = window->type();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog)
            && !(window->flags() & Qt::WindowStaysOnTopHint))
            return true;
    }
    return false;
}

void showMoveMessage()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Brevanto"));
    box.setText(localized(u"Move Brevanto to a folder you can write to"));
    box.setInformativeText(localized(u"Brevanto only updates itself when its AppImage sits in a folder you can "
                                     u"write to. Quit Brevanto, move the AppImage to such a folder (for example "
                                     u"Applications in your home folder) and open it from there."));
    QPushButton *quit = box.addButton(localized(u"Quit Brevanto"), QMessageBox::AcceptRole);
    box.addButton(localized(u"Later"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == quit)
        QCoreApplication::quit();
}

}

// An empty clock, foreground test or move notice gets a default; backend and presence must be set.
// Until setHold() is called, the hold function reports no hold.
Updater::Updater(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_backend(dependencies.backend),
      m_clock(dependencies.clock ? dependencies.clock : Clock::system()), m_presence(dependencies.presence),
      m_restart(std::move(dependencies.restart)),
      m_appInForeground(dependencies.appInForeground ? std::move(dependencies.appInForeground) : qtAppInForeground),
      m_showMoveNotice(dependencies.showMoveNotice ? std::move(dependencies.showMoveNotice) : showMoveMessage),
      m_hold([] { return std::optional<Hold>(); }), m_unavailable(unavailableFor(m_backend->availability()))
{
    Q_ASSERT(m_backend && m_presence);
}

Updater::~Updater() = default;

QString Updater::versionText() const
{
    return AppConfig::versionText();
}

bool Updater::updateBleedingEdge() const
{
    return UserDefaults::updateBleedingEdge().value();
}

void Updater::setUpdateBleedingEdge(bool on)
{
    if (on == updateBleedingEdge())
        return;
    UserDefaults::updateBleedingEdge().set(on);
    Q_EMIT updateBleedingEdgeChanged();
    updateChannelTag();
    if (on && m_started && m_unavailable == Unavailable::None)
        startBackgroundCheck();
}

QSet<QString> Updater::allowedChannels() const
{
    if (updateBleedingEdge())
        return {QString::fromLatin1(ReleaseFeed::bleedingEdgeChannel)};
    return {};
}

void Updater::setHold(std::function<std::optional<Hold>()> hold)
{
    // An empty function is replaced, so m_hold can be called without a test.
    m_hold = hold ? std::move(hold) : [] { return std::optional<Hold>(); };
}

std::optional<Updater::Hold> Updater::hold() const
{
    return m_hold();
}

QString Updater::holdName() const
{
    return m_holdName;
}

void Updater::refreshHold()
{
    setHoldName(updateHoldName(m_hold()));
}

void Updater::updateChannelTag() const
{
    const QString channel = updateBleedingEdge() ? QString::fromLatin1(ReleaseFeed::bleedingEdgeChannel)
                                                 : QString::fromLatin1(ReleaseFeed::defaultChannel);
    crashReporter().configureScope([channel](CrashReporter::Scope &scope) {
        CrashReporter::setTag(scope, QStringLiteral("update_channel"), channel);
    });
}

void Updater::start()
{
    if (m_started)
        return;
    m_started = true;
    updateChannelTag();
    refreshHold();
    switch (m_unavailable) {
    case Unavailable::None:
        // Comes before the tick loop: it stamps m_lastCheckAt, and the loop's first tick runs at
        // once, before its first sleep.
        startBackgroundCheck();
        tickLoop(this, m_clock);
        break;
    case Unavailable::NotInApplications:
        qCInfo(lcUpdates).noquote() << "not in a folder the user can write:" << m_backend->installPath();
        moveNoticeLater(this, m_clock);
        break;
    case Unavailable::PackageManaged:
        qCInfo(lcUpdates) << "not run from an AppImage: the package manager updates the app";
        break;
    case Unavailable::DebugBuild:
        break;
    }
}

QCoro::Task<> Updater::moveNoticeLater(QPointer<Updater> self, Clock *clock)
{
    co_await clock->sleep(std::chrono::seconds(2));
    if (self)
        self->m_showMoveNotice();
}

QCoro::Task<> Updater::tickLoop(QPointer<Updater> self, Clock *clock)
{
    while (self) {
        self->tick();
        co_await clock->sleep(tickInterval);
    }
}

void Updater::machineDidWake()
{
    // With an update waiting nothing is checked; otherwise waking starts a check at once, however
    // recent the last one is.
    if (!m_install && m_started && m_unavailable == Unavailable::None)
        startBackgroundCheck();
}

void Updater::tick()
{
    const std::optional<Hold> current = m_hold();
    setHoldName(updateHoldName(current));
    const auto now = m_clock->monotonicNow();
    if (!m_install) {
        // The scheduled check of a day without news.
        if (m_lastCheckAt && now - *m_lastCheckAt >= checkInterval)
            startBackgroundCheck();
        return;
    }
    m_lastHold = current;
    if (current || userIsActive()) {
        m_quietSince.reset();
        return;
    }
    // The first quiet tick starts the stretch: at 100 s it stores 100 s, at 130 s it compares 30 s
    // with quietTime, and a hold seen at 140 s makes the next quiet tick start from zero.
    const auto since = m_quietSince.value_or(now);
    m_quietSince = since;
    if (now - since >= quietTime) {
        qCInfo(lcUpdates) << "installing the update";
        installWaiting(false);
    }
}

bool Updater::userIsActive() const
{
    // Work in other programs does not count: without the app in front the user is not active,
    // whatever the presence reading says.
    if (!m_appInForeground())
        return false;
    return !m_presence->userIsAway(double(awayAfter.count()));
}

void Updater::checkForUpdates()
{
    if (m_unavailable != Unavailable::None || !m_started)
        return;
    ++m_clearGeneration; // a pending clearing of the last result is off
    // There are no windows of an update framework here: the section's status
    // line tells how the check went, with or without a hold.
    if (m_checking)
        return;
    // Set before the check starts, because finishCheck() reports a result only over Checking; a
    // scheduled check therefore ends without a status text.
    setCheckResult(CheckResult::Checking);
    startBackgroundCheck();
}

void Updater::installNow()
{
    // A hold blocks even an asked-for install; only the quiet time and the activity test are
    // skipped.
    if (m_hold() || !m_install)
        return;
    qCInfo(lcUpdates) << "installing the update, asked in Settings";
    installWaiting(true);
}

void Updater::installWaiting(bool asked)
{
    // m_install must hold a value, which both callers test. It is copied and emptied first, so the
    // same update is not started twice.
    const UpdateBackend::Downloaded update = *m_install;
    m_install.reset();
    QVariantMap attributes{{QStringLiteral("channel"), updateBleedingEdge()
                                                           ? QString::fromLatin1(ReleaseFeed::bleedingEdgeChannel)
                                                           : QString::fromLatin1(ReleaseFeed::defaultChannel)}};
    if (asked)
        attributes.insert(QStringLiteral("asked"), true);
    crashReporter().info(QStringLiteral("installing update"), attributes);
    try {
        m_backend->install(update);
    } catch (const UpdateError &error) {
        failed(QString::fromStdString(error.what()), error.isRefusal());
        return;
    }
    qCInfo(lcUpdates).noquote() << "update" << update.release.displayVersion() << "installed, restarting";
    if (m_restart)
        m_restart(m_backend->installPath());
}

void Updater::startBackgroundCheck()
{
    if (m_checking)
        return;
    // Both members are set before the coroutine, which runs at once up to its first wait. Since
    // the time is taken at the start, a failed check also waits a full checkInterval for the next
    // scheduled one.
    m_checking = true;
    m_lastCheckAt = m_clock->monotonicNow();
    backgroundCheck(this);
}

QCoro::Task<> Updater::backgroundCheck(QPointer<Updater> self)
{
    std::optional<UpdateBackend::Downloaded> found;
    std::optional<UpdateError> error;
    const QSet<QString> channels = self->allowedChannels();
    // Failures are only stored here, since the updater may be gone and must be tested before
    // anything is reported. Other standard exceptions become a network error, leaving one type to
    // handle below.
    try {
        auto fetching = self->m_backend->fetch(channels);
        found = co_await std::move(fetching);
    } catch (const UpdateError &failure) {
        error = failure;
    } catch (const std::exception &failure) {
        error = UpdateError(UpdateError::Kind::network, QString::fromUtf8(failure.what()));
    }
    // No one is left to install the download, so its file is removed.
    if (!self) {
        if (found)
            QFile::remove(found->stagedPath);
        co_return;
    }
    // Cleared ahead of the outcomes, so that each return below allows the next check.
    self->m_checking = false;
    if (error) {
        self->failed(QString::fromStdString(error->what()), error->isRefusal());
        co_return;
    }
    // Finding nothing new leaves an update that already waits in place.
    if (!found) {
        self->setUpdateRefused(false);
        self->finishCheck(CheckResult::UpToDate);
        co_return;
    }
    const QString version = found->release.displayVersion();
    qCInfo(lcUpdates).noquote() << "update" << version << "downloaded, waiting for a quiet moment";
    // The older download is dropped, unless both share a path: removing it would then delete the
    // file just fetched.
    if (self->m_install && self->m_install->stagedPath != found->stagedPath)
        QFile::remove(self->m_install->stagedPath);
    self->m_install = *found;
    self->m_quietSince.reset();
    self->setUpdateRefused(false);
    self->setUpdateWaiting(true);
    self->setWaitingVersion(version);
    // Voids a pending clearing; Checking gives way to the waiting version, with no result text to
    // time out.
    ++self->m_clearGeneration;
    self->setCheckResult(CheckResult::NoResult);
}

// Ends both a failed check and a failed install. An update still in m_install is given up with its
// file, so a later check has to fetch again; the refusal flag follows the latest failure.
void Updater::failed(const QString &reason, bool refused)
{
    qCCritical(lcUpdates).noquote() << "update failed:" << reason;
    if (refused)
        crashReporter().warning(QStringLiteral("update refused"), {{QStringLiteral("reason"), reason}});
    if (m_install)
        QFile::remove(m_install->stagedPath);
    m_install.reset();
    m_quietSince.reset();
    setUpdateWaiting(false);
    setWaitingVersion(std::nullopt);
    setUpdateRefused(refused);
    finishCheck(CheckResult::Failed);
}

void Updater::finishCheck(CheckResult result)
{
    if (m_checkResult != CheckResult::Checking)
        return;
    setCheckResult(result);
    // Each result gets its own generation: one shown at 5 sleeps, a new check moves the count to
    // 6, and the waking coroutine sees 5 against 6 and leaves the newer text alone.
    clearResultLater(this, m_clock, ++m_clearGeneration);
}

QCoro::Task<> Updater::clearResultLater(QPointer<Updater> self, Clock *clock, quint64 generation)
{
    co_await clock->sleep(resultShownFor);
    if (self && self->m_clearGeneration == generation)
        self->setCheckResult(CheckResult::NoResult);
}

// This setter and those below store before they emit, so handlers read the new value, and stay
// silent when nothing changed; tick() relies on that, as it sets the hold name each time.
void Updater::setUpdateWaiting(bool waiting)
{
    if (m_updateWaiting == waiting)
        return;
    m_updateWaiting = waiting;
    Q_EMIT updateWaitingChanged();
}

void Updater::setWaitingVersion(std::optional<QString> version)
{
    if (m_waitingVersion == version)
        return;
    m_waitingVersion = std::move(version);
    Q_EMIT waitingVersionChanged();
}

void Updater::setCheckResult(CheckResult result)
{
    if (m_checkResult == result)
        return;
    m_checkResult = result;
    Q_EMIT checkResultChanged();
}

void Updater::setUpdateRefused(bool refused)
{
    if (m_updateRefused == refused)
        return;
    m_updateRefused = refused;
    Q_EMIT updateRefusedChanged();
}

void Updater::setHoldName(const QString &name)
{
    if (m_holdName == name)
        return;
    m_holdName = name;
    Q_EMIT holdChanged();
}
