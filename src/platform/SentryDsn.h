#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// A reporter endpoint in DSN form, "https://<public key>@<host>[:port]/[<path>/]<project>",
// as self-hosted Sentry and GlitchTip hand it out.
struct SentryDsn
{
    QString raw;
    QString publicKey;
    QUrl envelopeUrl; // <scheme>://<host>[:port]/[<path>/]api/<project>/envelope/

    // None for anything that is not a usable DSN, and for plain http except
    // to a loopback host: reports travel only over https.
    static std::optional<SentryDsn> parse(const QString &text);
};
