/*
 * Draws 32 random bytes, encodes them as the verifier and hashes that text into the challenge.
 */
#include "accounts/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <array>

#include "platform/SecureRandom.h"

namespace {

QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}

QString pkceChallenge(const QString &verifier)
{
    // The hash covers the characters of the encoded verifier, not the raw random bytes behind it.
    return base64url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<Pkce> makePKCE(SecureRandom *source)
{
    std::array<std::byte, 32> bytes{};
    if (!source || !source->fill(bytes))
        return std::nullopt;
    Pkce pkce;
    // 32 bytes are 256 bits; at six bits a character that makes 43.
    pkce.verifier = base64url(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())));
    pkce.challenge = pkceChallenge(pkce.verifier);
    return pkce;
}

std::optional<Pkce> makePKCE()
{
    return makePKCE(SecureRandom::system());
}
