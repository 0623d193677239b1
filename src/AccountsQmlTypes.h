#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "accounts/EmailSignIn.h"
#include "platform/WebAuthSession.h"

// The account types as QML knows them, so views can declare
// `property AuthStore store`. The stores come from the app; a view that runs a
// browser flow makes its own WebAuthSession unless its host hands one in.
struct AuthStoreForeign
{
    Q_GADGET
    QML_FOREIGN(AuthStore)
    QML_NAMED_ELEMENT(AuthStore)
    QML_UNCREATABLE("The app owns the one session store and hands it to the views")
};

struct CalendarStoreForeign
{
    Q_GADGET
    QML_FOREIGN(CalendarStore)
    QML_NAMED_ELEMENT(CalendarStore)
    QML_UNCREATABLE("The app owns the one calendar store and hands it to the views")
};

struct EmailSignInForeign
{
    Q_GADGET
    QML_FOREIGN(EmailSignIn)
    QML_NAMED_ELEMENT(EmailSignIn)
    QML_UNCREATABLE("The sign-in controller makes the e-mail flow")
};

struct WebAuthSessionForeign
{
    Q_GADGET
    QML_FOREIGN(WebAuthSession)
    QML_NAMED_ELEMENT(WebAuthSession)
};
