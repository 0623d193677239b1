#pragma once

#include "service/TokenStore.h"

// The refresh token in the desktop keyring (Secret Service, or KWallet on KDE)
// through QtKeychain: service "digital.ozr.brevanto", key "refreshToken". The
// plain-text fallback stays off: without a keyring the token is not kept.
class KeychainTokenStore final : public TokenStore
{
public:
    explicit KeychainTokenStore(QString key = QStringLiteral("refreshToken"));

    static const QString service;

    QCoro::Task<ReadResult> read() override;
    QCoro::Task<Status> save(std::optional<QString> token) override;

private:
    QString m_key;
};
