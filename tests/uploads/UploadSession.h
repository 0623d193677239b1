#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <optional>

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

// What a runner process of the tests is given on its command line:
// <recordings folder> <base URL> <session file>, the file holding a sign-in
// answer of the stand-in.
struct RunnerArguments
{
    QString folder;
    QUrl baseURL;
    QJsonObject auth;

    QString userId() const { return auth.value(u"user").toObject().value(u"id").toString(); }

    static std::optional<RunnerArguments> read(const QStringList &args)
    {
        if (args.size() != 4) {
            std::fprintf(stderr, "usage: %s <recordings folder> <base URL> <session file>\n",
                         qPrintable(args.value(0)));
            return std::nullopt;
        }
        QFile sessionFile(args[3]);
        if (!sessionFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        return RunnerArguments{args[1], QUrl(args[2]), QJsonDocument::fromJson(sessionFile.readAll()).object()};
    }
};
