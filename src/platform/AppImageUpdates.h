#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include "platform/PlatformLog.h"
#include "platform/UpdateBackend.h"

class QNetworkAccessManager;

// Updates of an app run from an AppImage ($APPIMAGE) that sits in a folder the
// user can write: a signed release feed over HTTPS, the file downloaded beside
// the AppImage, verified, and renamed over it. Every other install (a package
// manager's, a build tree) is left to whatever installed it.
class AppImageUpdates final : public UpdateBackend
{
    Q_OBJECT
public:
    struct Config
    {
        QUrl feed;
        QByteArray publicKey; // raw Ed25519 key, 32 bytes
        QString version;      // of the running app
        QString build;
        QString appImage; // empty: not run from an AppImage

        // The build's feed and key (UPDATE_FEED_URL, UPDATE_PUBLIC_KEY in
        // base64; BREVANTO_UPDATE_FEED_URL and BREVANTO_UPDATE_PUBLIC_KEY
        // override them), the running version and $APPIMAGE.
        static Config forApp();
    };

    static constexpr qint64 maxFeedBytes = 1 << 20;

    explicit AppImageUpdates(Config config, QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);

    Availability availability() const override { return m_availability; }
    QString installPath() const override { return m_config.appImage; }
    QCoro::Task<std::optional<Downloaded>> fetch(QSet<QString> allowedChannels) override;
    void install(const Downloaded &update) override;

private:
    QCoro::Task<QByteArray> fetchFeed();
    QCoro::Task<QString> download(Release release);
    void removeLeftovers() const;
    QString stagingPattern() const;

    Config m_config;
    Availability m_availability;
    QNetworkAccessManager *m_network;
};
