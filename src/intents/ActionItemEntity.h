#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

#include "service/ActionItemRecords.h"

// A calendar day as year, month and day, read from the service's "yyyy-MM-dd"
// and not range-checked (the service's text is passed on as it reads).
struct DueDay
{
    qint64 year = 0;
    qint64 month = 0;
    qint64 day = 0;

    // "%04d-%02d-%02d".
    QString text() const;
    // Three whole numbers separated by "-" (empty pieces dropped); else none.
    static std::optional<DueDay> parse(const QString &text);
    friend bool operator==(const DueDay &, const DueDay &) = default;
};

// The user's one action-item list.
struct ActionItemsListEntity
{
    QString id;   // "<user id>/mine"
    QString name; // "My action items", in the interface language when made
    QString type = QStringLiteral("standard");

    static ActionItemsListEntity mine(const QString &userId);
    QVariantMap toVariantMap() const;
};

// One of the signed-in user's action items as automation offers it.
struct ActionItemEntity
{
    QString id; // "<user id>/<item id>"
    QString title;
    QString note; // where it came from, in the interface language
    QUrl url;     // the meeting's page in the web app
    std::optional<DueDay> dueDate;
    bool isCompleted = false;
    QDateTime creationDate;
    std::optional<QDateTime> completionDate;
    ActionItemsListEntity list;

    ActionItemEntity(const ActionItem &item, const QString &userId, const QUrl &webBase);

    // The dictionary of the bus interface (and of the command line's --json).
    QVariantMap toVariantMap() const;
};
