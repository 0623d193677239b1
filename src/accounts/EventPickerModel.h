#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class CalendarStore;
class Clock;

// What the event picker shows of a calendar store: whether it shows at all
// (only with a calendar connection), its entries ("No event", then the events
// a recording could belong to now, as "title · times") and which entry is
// marked: the event a recording starting now would get. It keeps nothing of
// its own; a pick becomes the store's choice. The list follows the store and
// is read anew every minute and whenever the picker opens.
class EventPickerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QString selection READ selection NOTIFY changed)
    // The row of `selection` in `entries`, -1 when that event is not listed.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)

public:
    explicit EventPickerModel(QObject *parent = nullptr);

    QObject *store() const;
    void setStore(QObject *store);
    // Tests stand in for the time.
    void setClock(Clock *clock);

    bool shown() const { return m_shown; }
    QVariantList entries() const { return m_entries; }
    QString selection() const { return m_selection; }
    int selectedIndex() const;

    // The user picked the entry with this value ("none" or an event's id).
    Q_INVOKABLE void pick(const QString &value);
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void storeChanged();
    void changed();

private:
    QPointer<CalendarStore> m_store;
    Clock *m_clock;
    QTimer m_minute;
    bool m_shown = false;
    QVariantList m_entries;
    QString m_selection;
};
