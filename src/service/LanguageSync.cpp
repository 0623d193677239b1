#include "service/LanguageSync.h"

#include "service/APIClient.h"
#include "service/L10n.h"

#include <QPointer>

QCoro::Task<> syncLanguageFromServer()
{
    return syncLanguageFromServer(APIClient::shared(), L10n::shared());
}

QCoro::Task<> syncLanguageFromServer(APIClient *client, L10n *l10n)
{
    const QPointer<L10n> language(l10n);
    const quint64 generation = l10n->serverSyncGeneration();

    std::optional<QString> chosen;
    try {
        chosen = (co_await client->settings()).uiLanguage;
    } catch (...) {
        co_return;
    }

    // The account may have changed while the request ran.
    if (!chosen || !language || language->serverSyncGeneration() != generation)
        co_return;
    // An unknown code becomes "auto" there; the language in force changes nothing.
    language->setPreference(*chosen);
}
