#pragma once

#include <QJsonObject>
#include <QUrl>
#include <memory>

#include "service/APIClient.h"
#include "support/MemoryTokenStore.h"

// A service client signed in with a sign-in answer of the stand-in, its refresh
// token kept in memory (the keyring stays out of upload tests).
class UploadSession
{
public:
    UploadSession(const QUrl &baseURL, const QJsonObject &authResponse)
        : m_client(baseURL, std::make_shared<MemoryTokenStore>())
    {
        m_client.applyAuth(AuthResponse::fromJson(authResponse));
    }

    APIClient *client() { return &m_client; }

private:
    APIClient m_client;
};
