#pragma once

#include <QString>
#include <optional>

class SecureRandom;

// A proof key for a browser flow (RFC 7636, method S256): the verifier stays in
// the app, the challenge goes out with the start address, and the service
// hands out tokens only to whoever shows the verifier.
struct Pkce
{
    QString verifier;  // 43 characters of URL-safe base64, no padding
    QString challenge; // base64url(SHA-256(verifier)), no padding
};

// Nothing when the secure random source fails: the flow must then fail, since
// a guessable verifier protects nothing.
std::optional<Pkce> makePKCE(SecureRandom *source);
std::optional<Pkce> makePKCE();

// The challenge of a verifier.
QString pkceChallenge(const QString &verifier);
