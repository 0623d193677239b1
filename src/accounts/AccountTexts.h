#pragma once

#include <QString>

#include "service/AccountRecords.h"

// The user's texts for the error codes of a single sign-on, in the interface language.
QString ssoErrorMessage(const QString &code, SSOProvider provider);

// The user's texts for the reason a calendar connection was not made.
QString calendarConnectErrorMessage(const QString &reason);

// "Microsoft", "Google", "Apple": names, never translated.
QString ssoProviderName(SSOProvider provider);
