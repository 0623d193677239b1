#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A call that got no HTTP answer: the network, the connection or the time-out
// failed, or the call was cancelled. An answer with any status is never one of
// these; it becomes an APIError instead.
class TransportError : public std::exception
{
public:
    enum class Kind {
        timedOut,      // no progress within the endpoint's time-out
        cancelled,     // the request was abandoned on purpose
        cannotConnect, // refused, unreachable, no network
        hostNotFound,
        connectionLost, // the peer closed or reset the connection mid-way
        secureConnectionFailed,
        badServerResponse,           // something came back, but not an HTTP answer
        proxyRefused,                // the proxy could not be reached or would not carry the request
        proxyAuthenticationRequired, // the proxy wants credentials it was not given (or refused them)
        other,
    };

    explicit TransportError(Kind kind, QString detail = {});

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return m_what.constData(); }

    static const char *kindName(Kind kind);
    // What to tell the user about a proxy that stands in the way; empty for the other kinds.
    static QString proxyText(Kind kind);

private:
    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

// Work that was abandoned because what it belonged to went away (a refresh of a
// session that has since ended). Views show nothing for it.
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// An authorized call that cannot go on because the keyring holding the session
// is locked or unreachable. Nothing is wrong with the session itself: it is
// taken up again once the keyring can be read (APIClient::keyringUnavailable).
class KeyringUnavailableError : public CancellationError
{
public:
    const char *what() const noexcept override { return "the keyring is unavailable"; }
};
