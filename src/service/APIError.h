#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

// A failed answer of the web service: its HTTP status, the service's code, a
// message fit for the user and an optional link. Thrown out of the client's
// coroutines; views show `message`.
class APIError : public std::exception
{
public:
    APIError(int status, QString code, QString message, std::optional<QUrl> url = std::nullopt);

    int status() const { return m_status; }
    // Exactly as the service sent it; "error" when it sent none.
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    // Only kept when the code is one of the service's own.
    const std::optional<QUrl> &url() const { return m_url; }

    const char *what() const noexcept override { return m_what.constData(); }

    // The client's own error for a call that cannot go on: no session, or the
    // session changed while the call was under way. Built afresh so the text
    // follows the interface language.
    static APIError signedOut();

    bool operator==(const APIError &other) const;

private:
    int m_status;
    QString m_code;
    QString m_message;
    std::optional<QUrl> m_url;
    QByteArray m_what;
};

// The APIError for a failed answer, from its body and HTTP status. A body that
// is not the service's error object only costs the code and the message.
APIError makeAPIError(const QByteArray &body, int status);

// A code the service sent on purpose: lower case, digits and underscores,
// starting with a letter, and not the placeholder "error".
bool isServerCode(const QString &code);

// The shared classifiers. Each takes the error a call threw.
bool isURLError(const std::exception &error);     // a transport failure (no answer)
bool isTransient(const std::exception &error);    // worth trying again later
bool isCancellation(const std::exception &error); // shows nothing to the user

bool isURLError(std::exception_ptr error);
bool isTransient(std::exception_ptr error);
bool isCancellation(std::exception_ptr error);
