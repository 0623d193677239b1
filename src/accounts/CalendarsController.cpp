/*
 * Turns a CalendarStore's data into rows for the view and runs connecting and disconnecting as
 * actions. The store's signals are passed on, so the view reads the rows anew after a change.
 * finishAction takes over the tasks, and `connecting` blocks a second connect until the first has
 * ended.
 */
#include "accounts/CalendarsController.h"

#include <array>

namespace {

// A cancelled browser returns false from the store: no alert then.
QCoro::Task<> connectTask(QCoro::Task<bool> connect)
{
    co_await connect;
}

}

CalendarsController::CalendarsController(QObject *parent) : BrowserStepController(parent) {}

void CalendarsController::setStore(CalendarStore *store)
{
    if (m_store == store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store) {
        connect(store, &CalendarStore::connectionsChanged, this, &CalendarsController::connectionsChanged);
        connect(store, &CalendarStore::providersChanged, this, &CalendarsController::providersChanged);
    }
    // All three signals go out, as another store, or none, changes every value read through it.
    Q_EMIT storeChanged();
    Q_EMIT connectionsChanged();
    Q_EMIT providersChanged();
}

QColor CalendarsController::connectionColor(qint64 color)
{
    static constexpr std::array<int, 8> hues{240, 350, 190, 50, 150, 290, 90, 170};
    // The cast keeps the index within 0 to 7 for negative numbers too: 11 gives index 3 and hue
    // 50, -1 gives index 7 and hue 170.
    return QColor::fromHsvF(hues[std::size_t(quint64(color) & 7)] / 360.0, 0.55, 0.75, 1.0);
}

QString CalendarsController::providerLabel(const QString &provider)
{
    return provider == QLatin1String("google") ? QStringLiteral("Google") : QStringLiteral("Microsoft 365");
}

QVariantList CalendarsController::connections() const
{
    QVariantList rows;
    if (!m_store)
        return rows;
    for (const CalendarConnection &c : m_store->connections()) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), c.id},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("provider"), c.provider},
            {QStringLiteral("providerLabel"), providerLabel(c.provider)},
            {QStringLiteral("active"), c.isActive()},
            {QStringLiteral("color"), connectionColor(c.color)},
        });
    }
    return rows;
}

void CalendarsController::setConnecting(const QString &provider)
{
    if (m_connecting == provider)
        return;
    m_connecting = provider;
    Q_EMIT connectingChanged();
}

void CalendarsController::connectProvider(const QString &provider)
{
    if (!m_store || !m_connecting.isEmpty() || provider.isEmpty())
        return;
    // Set before the store is called, because a QCoro task runs at once up to its first wait. The
    // callback handed to finishAction empties it again, which allows the next connect.
    setConnecting(provider);
    finishAction(connectTask(m_store->connect(provider, *session())), [this] { setConnecting({}); });
}

void CalendarsController::disconnectConnection(const QString &connectionId)
{
    if (!m_store || connectionId.isEmpty())
        return;
    finishAction(m_store->disconnect(connectionId));
}

void CalendarsController::refresh()
{
    if (m_store)
        m_store->refresh();
}
