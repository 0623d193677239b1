/*
 * Rebuilds the picker's rows from the calendar store and publishes them as one snapshot. Store
 * signals, the minute timer, a language change and a new clock all lead to `reload`, which emits
 * `changed` only when the result differs from the last one. `pick` goes the other way: it writes a
 * choice to the store and reloads, so the mark follows from what the store then answers.
 */
#include "accounts/EventPickerModel.h"

#include "accounts/CalendarStore.h"
#include "platform/Clock.h"
#include "service/L10n.h"

namespace {
// Value of the "No event" row and also the selection when the store names no event, so
// `selectedIndex` finds that row by plain string comparison.
const QString noneValue = QStringLiteral("none");
}

EventPickerModel::EventPickerModel(QObject *parent) : QObject(parent), m_clock(Clock::system())
{
    m_minute.setInterval(std::chrono::minutes(1));
    connect(&m_minute, &QTimer::timeout, this, &EventPickerModel::reload);
    m_minute.start();
    connect(L10n::shared(), &L10n::codeChanged, this, &EventPickerModel::reload);
}

QObject *EventPickerModel::store() const
{
    return m_store;
}

void EventPickerModel::setStore(QObject *store)
{
    // An object of another type casts to null and clears the store, just as null does.
    auto *calendar = qobject_cast<CalendarStore *>(store);
    if (calendar == m_store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = calendar;
    if (m_store) {
        for (auto signal :
             {&CalendarStore::connectionsChanged, &CalendarStore::eventsChanged, &CalendarStore::choiceChanged})
            connect(m_store, signal, this, &EventPickerModel::reload);
    }
    Q_EMIT storeChanged();
    reload();
}

void EventPickerModel::setClock(Clock *clock)
{
    m_clock = clock ? clock : Clock::system();
    reload();
}

int EventPickerModel::selectedIndex() const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].toMap().value(QStringLiteral("value")).toString() == m_selection)
            return int(i);
    }
    return -1;
}

void EventPickerModel::reload()
{
    // These initial values are what a missing store shows: a hidden picker, no rows, and so a
    // `selectedIndex` of -1.
    bool shown = false;
    QVariantList entries;
    QString selection = noneValue;
    if (m_store) {
        // One clock reading serves the rows and the selection, so both describe the same instant.
        const QDateTime now = m_clock->wallNow();
        shown = !m_store->connections().isEmpty();
        entries.append(QVariantMap{{QStringLiteral("value"), noneValue},
                                   {QStringLiteral("text"), L10n::shared()->translate(u"No event")},
                                   {QStringLiteral("title"), L10n::shared()->translate(u"No event")}});
        for (const CalendarEvent &event : m_store->pickerEvents(now)) {
            // The time apart too: a narrow picker shortens the title, never
            // the time that tells two meetings of one name apart.
            const QString time = m_store->timeText(event);
            entries.append(QVariantMap{{QStringLiteral("value"), event.id},
                                       {QStringLiteral("text"), event.title + QStringLiteral(" \u00B7 ") + time},
                                       {QStringLiteral("title"), event.title},
                                       {QStringLiteral("time"), time}});
        }
        if (const auto current = m_store->event(now))
            selection = current->id;
    }
    if (shown == m_shown && entries == m_entries && selection == m_selection)
        return;
    m_shown = shown;
    m_entries = entries;
    m_selection = selection;
    Q_EMIT changed();
}

void EventPickerModel::pick(const QString &value)
{
    if (!m_store)
        return;
    // The events are read anew, so an id that has left the list since the rows were built ends as
    // "No event", like `noneValue` itself.
    const auto listed = m_store->pickerEvents(m_clock->wallNow());
    for (const CalendarEvent &event : listed) {
        if (event.id == value) {
            m_store->setChoice(CalendarChoice::picked(event));
            reload();
            return;
        }
    }
    m_store->setChoice(CalendarChoice::none());
    reload();
}
