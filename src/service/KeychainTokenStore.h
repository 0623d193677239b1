#pragma once

#include "service/TokenStore.h"

class KeyringLock;

// The refresh token in the desktop keyring (Secret Service, or KWallet on KDE)
// through QtKeychain: service "digital.ozr.brevanto", key "refreshToken". The
// plain-text fallback stays off: without a keyring the token is not kept. A
// locked keyring is unavailable, never "no token": the library cannot tell the
// two apart itself, so the collection's lock is asked for (KeyringLock).
class KeychainTokenStore final : public TokenStore
{
public:
    // `lock` null: the session bus's.
    explicit KeychainTokenStore(QString key = QStringLiteral("refreshToken"), KeyringLock *lock = nullptr);

    static const QString service;

    QCoro::Task<ReadResult> read() override;
    QCoro::Task<Status> save(std::optional<QString> token) override;
    void onMayBeAvailable(std::function<void()> handler) override;

private:
    QString m_key;
    KeyringLock *m_lock;
};
