/*
 * Splits a DSN into its public key and the address that envelopes are posted to.
 */
#include "platform/SentryDsn.h"

#include "platform/ReleaseFeed.h"

std::optional<SentryDsn> SentryDsn::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.userName().isEmpty() || !ReleaseFeed::isSafeAddress(url) || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    QString path = url.path();
    // Trailing slashes go first, so "/sub/42/" still ends in its project: cut is 4 and the new
    // path is "/sub/api/42/envelope/".
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype cut = path.lastIndexOf(u'/');
    const QString project = path.mid(cut + 1);
    bool numeric = false;
    project.toULongLong(&numeric);
    if (cut < 0 || !numeric)
        return std::nullopt;

    SentryDsn dsn;
    dsn.raw = text.trimmed();
    dsn.publicKey = url.userName();
    QUrl envelope = url;
    // The key leaves the address here; SentryTransport sends it in a header.
    envelope.setUserInfo({});
    envelope.setPath(path.left(cut) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    dsn.envelopeUrl = envelope;
    return dsn;
}
