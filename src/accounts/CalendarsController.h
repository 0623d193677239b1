#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include "accounts/BrowserStepController.h"
#include "accounts/CalendarStore.h"

// What the calendars section runs: the store's connections as rows, the
// providers that can be connected, connecting through the browser (one at a
// time) and disconnecting, with the failure to show. A section that goes away
// while a connect or disconnect waits is not touched again. A connect shows
// as `connecting`; `busy` stays false.
class CalendarsController : public BrowserStepController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CalendarStore *store READ store WRITE setStore NOTIFY storeChanged)
    // Rows: {id, name, provider, providerLabel, active, color}.
    Q_PROPERTY(QVariantList connections READ connections NOTIFY connectionsChanged)
    Q_PROPERTY(bool offersMicrosoft READ offersMicrosoft NOTIFY providersChanged)
    Q_PROPERTY(bool offersGoogle READ offersGoogle NOTIFY providersChanged)
    // The provider being connected ("microsoft", "google"); empty when none.
    Q_PROPERTY(QString connecting READ connecting NOTIFY connectingChanged)
public:
    explicit CalendarsController(QObject *parent = nullptr);

    CalendarStore *store() const { return m_store; }
    void setStore(CalendarStore *store);
    QVariantList connections() const;
    bool offersMicrosoft() const { return m_store && m_store->providers() && m_store->providers()->microsoft; }
    bool offersGoogle() const { return m_store && m_store->providers() && m_store->providers()->google; }
    QString connecting() const { return m_connecting; }

    // The colour of a connection: one of eight hues by the lowest three bits.
    static QColor connectionColor(qint64 color);
    // "Google" for "google", "Microsoft 365" for any other provider.
    static QString providerLabel(const QString &provider);

    Q_INVOKABLE void connectProvider(const QString &provider);
    Q_INVOKABLE void disconnectConnection(const QString &connectionId);
    // Starts a refresh unless one runs.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void storeChanged();
    void connectionsChanged();
    void providersChanged();
    void connectingChanged();

private:
    void setConnecting(const QString &provider);

    QPointer<CalendarStore> m_store;
    QString m_connecting;
};
