#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

// One release as the release feed lists it. The feed is JSON:
//   {"releases": [{"version": "1.5.0", "build": "412", "channel": "default",
//                  "url": "https://…/Brevanto-1.5.0-x86_64.AppImage",
//                  "size": 123456, "sha256": "<hex>", "signature": "<base64>"}]}
// The Ed25519 signature covers signedMessage(): version, build, channel, size
// and SHA-256 of the file together, so a feed cannot relabel an old signed
// file as a newer version or move it to another channel.
struct Release
{
    QString version;
    QString build;
    QString channel; // "default" or an early channel such as "bleeding-edge"
    QUrl url;
    qint64 size = 0;
    QByteArray sha256;    // raw, 32 bytes
    QByteArray signature; // raw, 64 bytes

    // "1.5.0 (412)", or "1.5.0" when version and build are equal.
    QString displayVersion() const;
    QByteArray signedMessage() const;
};

// "1.4.2 (318)", or "1.4.2" when version and build are equal.
QString versionText(const QString &shortVersion, const QString &build);

namespace ReleaseFeed {

inline constexpr const char *defaultChannel = "default";
inline constexpr const char *bleedingEdgeChannel = "bleeding-edge";

struct ParseResult
{
    QList<Release> releases;
    QStringList skipped; // why entries were left out, for the log
    QString error;       // the feed as a whole is unusable; empty when fine
};
ParseResult parse(const QByteArray &json);

// Orders by version, then by build number.
int compare(const QString &versionA, const QString &buildA, const QString &versionB, const QString &buildB);

// Whether the release's channel is the default one or one of `allowed`.
bool channelAllowed(const Release &release, const QSet<QString> &allowed);

// Plain http only for loopback hosts (development and tests).
bool isSafeAddress(const QUrl &url);

}
