// libcrypto is opened the first time a signature is checked or made, not when
// the app starts: only the check of a downloaded update needs it, and loading
// and relocating it at every launch costs a tray app time and over a megabyte
// of resident memory it would then hold all day for nothing.
#include "platform/Ed25519.h"

#include <dlfcn.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/macros.h>
#include <openssl/opensslv.h>
#include <type_traits>

namespace Ed25519 {

namespace {

// The few libcrypto functions used here, resolved once; all null when the
// library cannot be opened, and then every check fails as invalid input does.
struct Crypto
{
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_new_raw_private_key) newRawPrivateKey = nullptr;
    decltype(&EVP_PKEY_get_raw_public_key) getRawPublicKey = nullptr;
    decltype(&EVP_PKEY_get_raw_private_key) getRawPrivateKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_PKEY_CTX_new_id) newKeyContext = nullptr;
    decltype(&EVP_PKEY_CTX_free) freeKeyContext = nullptr;
    decltype(&EVP_PKEY_keygen_init) keygenInit = nullptr;
    decltype(&EVP_PKEY_keygen) keygen = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&EVP_DigestSignInit) signInit = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;

    bool available() const { return freeKey != nullptr; }
};

Crypto load()
{
    // The major version the headers describe.
    void *library = dlopen("libcrypto.so." OPENSSL_MSTR(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {};
    Crypto c;
    bool complete = true;
    const auto resolve = [&](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        complete = complete && function != nullptr;
    };
    resolve(c.newRawPublicKey, "EVP_PKEY_new_raw_public_key");
    resolve(c.newRawPrivateKey, "EVP_PKEY_new_raw_private_key");
    resolve(c.getRawPublicKey, "EVP_PKEY_get_raw_public_key");
    resolve(c.getRawPrivateKey, "EVP_PKEY_get_raw_private_key");
    resolve(c.freeKey, "EVP_PKEY_free");
    resolve(c.newKeyContext, "EVP_PKEY_CTX_new_id");
    resolve(c.freeKeyContext, "EVP_PKEY_CTX_free");
    resolve(c.keygenInit, "EVP_PKEY_keygen_init");
    resolve(c.keygen, "EVP_PKEY_keygen");
    resolve(c.newContext, "EVP_MD_CTX_new");
    resolve(c.freeContext, "EVP_MD_CTX_free");
    resolve(c.verifyInit, "EVP_DigestVerifyInit");
    resolve(c.verify, "EVP_DigestVerify");
    resolve(c.signInit, "EVP_DigestSignInit");
    resolve(c.sign, "EVP_DigestSign");
    // The library stays open for the process's life: what it set up is in use.
    return complete ? c : Crypto{};
}

const Crypto &crypto()
{
    static const Crypto c = load();
    return c;
}

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { crypto().freeKey(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX *context) const { crypto().freeContext(context); }
};
struct KeyContextFree
{
    void operator()(EVP_PKEY_CTX *context) const { crypto().freeKeyContext(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

}

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const Crypto &c = crypto();
    if (!c.available())
        return false;
    Key key(c.newRawPublicKey(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
    Context context(c.newContext());
    if (!key || !context)
        return false;
    // Ed25519 hashes the message itself: no digest is named.
    if (c.verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return c.verify(context.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

KeyPair generate()
{
    KeyPair pair;
    const Crypto &c = crypto();
    if (!c.available())
        return pair;
    EVP_PKEY *raw = nullptr;
    KeyContext context(c.newKeyContext(EVP_PKEY_ED25519, nullptr));
    if (!context || c.keygenInit(context.get()) != 1 || c.keygen(context.get(), &raw) != 1)
        return pair;
    Key key(raw);
    size_t length = 32;
    pair.privateKey.resize(32);
    pair.publicKey.resize(32);
    c.getRawPrivateKey(key.get(), reinterpret_cast<unsigned char *>(pair.privateKey.data()), &length);
    length = 32;
    c.getRawPublicKey(key.get(), reinterpret_cast<unsigned char *>(pair.publicKey.data()), &length);
    return pair;
}

QByteArray sign(const QByteArray &privateKey, const QByteArray &message)
{
    const Crypto &c = crypto();
    if (!c.available())
        return {};
    Key key(c.newRawPrivateKey(EVP_PKEY_ED25519, nullptr, bytes(privateKey), privateKey.size()));
    Context context(c.newContext());
    if (!key || !context || c.signInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    QByteArray signature(64, '\0');
    size_t length = signature.size();
    if (c.sign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, bytes(message),
               message.size())
        != 1)
        return {};
    signature.resize(int(length));
    return signature;
}

}
