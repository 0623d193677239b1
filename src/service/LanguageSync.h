#pragma once

#include <QCoro/QCoroTask>

class APIClient;
class L10n;

// Applies the interface language that the account keeps on the service
// ("uiLanguage" of its settings). The coordinator runs it when the signed-in
// user changes and when the app becomes active; the account code calls
// L10n::resetServerSync at every sign-in and sign-out, so that an answer that
// belongs to the previous account is dropped.
//
// Main thread only; never fails outward. A failed request, an answer without a
// language or one of an earlier account leave the language as it is, silently:
// the next sign-in or activation asks again.
QCoro::Task<> syncLanguageFromServer();

// The same with a given client and language state (tests).
QCoro::Task<> syncLanguageFromServer(APIClient *client, L10n *l10n);
