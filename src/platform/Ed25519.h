#pragma once

#include <QByteArray>

// Ed25519 signatures (OpenSSL's libcrypto). Keys and signatures are raw bytes:
// a 32-byte public key, a 64-byte signature.
namespace Ed25519 {

// Whether `signature` is a valid signature of `message` by `publicKey`. Any
// malformed input is simply not valid.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// A new key pair {private (32 bytes), public (32 bytes)}; for tests and the
// release tooling.
struct KeyPair
{
    QByteArray privateKey;
    QByteArray publicKey;
};
KeyPair generate();
QByteArray sign(const QByteArray &privateKey, const QByteArray &message);

}
