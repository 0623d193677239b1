/*
 * Turns a failed HTTP answer into an exception and sorts thrown errors by how callers react to
 * them. makeAPIError parses the body, then lets isServerCode decide whether the body's message and
 * link are used or a generic text replaces them. The same check later feeds isTransient, so the
 * code kept in the error also steers retrying. The exception_ptr overloads unwrap their argument
 * and hand it to the overloads taking a reference, where the rules are.
 */
#include "service/APIError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "service/L10n.h"
#include "service/ServiceJson.h"
#include "service/TransportError.h"

// m_what is built from the member m_message, because the parameter has already been moved from.
// This relies on m_message being declared before m_what. Holding the bytes as a member keeps the
// pointer from what() valid while the object lives.
APIError::APIError(int status, QString code, QString message, std::optional<QUrl> url)
    : m_status(status), m_code(std::move(code)), m_message(std::move(message)), m_url(std::move(url)),
      m_what(m_message.toUtf8())
{}

APIError APIError::signedOut()
{
    return APIError(401, QStringLiteral("signed_out"), localized(u"Please sign in again."));
}

bool APIError::operator==(const APIError &other) const
{
    return m_status == other.m_status && m_code == other.m_code && m_message == other.m_message && m_url == other.m_url;
}

namespace {

// The service's error object: three optional string members. Null counts as
// absent; any other type means the body is not one of ours at all.
struct ErrorBody
{
    std::optional<QString> error;
    std::optional<QString> message;
    std::optional<QString> url;
};

// One member of the wrong type discards the others too: {"error":"not_found","message":5} yields
// nothing, so even the code is lost.
std::optional<ErrorBody> readErrorBody(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    ErrorBody body;
    for (auto [key, field] :
         {std::pair{"error", &body.error}, std::pair{"message", &body.message}, std::pair{"url", &body.url}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    return body;
}

}

APIError makeAPIError(const QByteArray &bytes, int status)
{
    // An unreadable body becomes an empty ErrorBody, so the code falls back to "error" and a 502
    // reads "Request failed (502)", localized.
    const ErrorBody body = readErrorBody(bytes).value_or(ErrorBody{});
    const QString code = body.error.value_or(QStringLiteral("error"));
    const bool fromService = isServerCode(code);

    QString message = fromService && body.message ? *body.message : localized(u"Request failed (%1)").arg(status);

    std::optional<QUrl> url;
    if (fromService && body.url) {
        // A link that does not parse strictly is dropped alone; the code and message stay.
        const QUrl parsed(*body.url, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.isEmpty())
            url = parsed;
    }
    return APIError(status, code, std::move(message), std::move(url));
}

bool isServerCode(const QString &code)
{
    if (code.isEmpty() || code == QLatin1String("error"))
        return false;
    if (code.front() < u'a' || code.front() > u'z')
        return false;
    for (QChar c : code) {
        // Plain ASCII ranges: "not_found" passes, "Not_found" and "not-found" do not.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

bool isURLError(const std::exception &error)
{
    return dynamic_cast<const TransportError *>(&error) != nullptr;
}

bool isTransient(const std::exception &error)
{
    // Covers every TransportError, a cancelled one included, so only isCancellation tells that
    // case apart.
    if (isURLError(error))
        return true;
    if (dynamic_cast<const DecodeError *>(&error))
        return true;
    if (const auto *api = dynamic_cast<const APIError *>(&error)) {
        // A redirect is never followed (it could carry tokens elsewhere), and
        // asking again brings the same one.
        if (api->status() >= 300 && api->status() <= 399)
            return false;
        if (api->status() >= 500 || api->status() == 429)
            return true;
        // For the remaining statuses the code decides: a 404 with "not_found" is final, while a
        // 404 with an HTML page carries "error" and counts as transient.
        return !isServerCode(api->code());
    }
    return false;
}

bool isCancellation(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return true;
    const auto *transport = dynamic_cast<const TransportError *>(&error);
    return transport && transport->kind() == TransportError::Kind::cancelled;
}

namespace {

template<typename Classifier> bool classify(std::exception_ptr error, Classifier classifier)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return classifier(e);
    } catch (...) {
        return false;
    }
}

}

bool isURLError(std::exception_ptr error)
{
    return classify(error, [](const std::exception &e) { return isURLError(e); });
}

bool isTransient(std::exception_ptr error)
{
    return classify(error, [](const std::exception &e) { return isTransient(e); });
}

bool isCancellation(std::exception_ptr error)
{
    return classify(error, [](const std::exception &e) { return isCancellation(e); });
}
