/*
 * Masks secrets by running text through a fixed chain of pattern replacements. value() and map()
 * call each other down through nested containers and send strings to text() and URLs to address().
 * In text() each step rewrites what the one before left, so their order matters. address() handles
 * a single URL and falls back on text() when the input is not a valid one with a scheme. The
 * helpers copy the stretches between matches and put the marker in place of the secret.
 */
#include "platform/ReportScrubber.h"

#include <QRegularExpression>
#include <QUrl>

namespace ReportScrubber {

namespace {

const QString removed = QStringLiteral("[removed]");

// A path segment that reads like a key rather than a word: a long run of hex
// digits, or a long mix of capitals, small letters and digits. Identifiers
// (UUIDs) and lower-case names stay: they are what a report is read by.
bool isTokenLike(const QString &segment)
{
    // Tested first, as a UUID written with both capitals and small letters would pass for a key in
    // the mix test below.
    static const QRegularExpression uuid(
        QStringLiteral(R"(^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$)"));
    // Needed beside the mix test: a hash in small letters alone has no capital and would stay.
    static const QRegularExpression hex(QStringLiteral(R"(^[0-9A-Fa-f]{32,}$)"));
    if (uuid.match(segment).hasMatch())
        return false;
    if (hex.match(segment).hasMatch())
        return true;
    bool digit = false, upper = false, lower = false;
    for (const QChar c : segment) {
        digit = digit || c.isDigit();
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
    }
    return digit && upper && lower;
}

QString withoutTokenSegments(const QString &input)
{
    // The slash before and the delimiter after are only looked at, not consumed, so two
    // neighbouring segments can both match. A dot is in neither set, so a file name with an
    // extension is left alone.
    static const QRegularExpression segment(QStringLiteral(R"((?<=/)[A-Za-z0-9_\-]{20,}(?=[/?#\s"'<>),;]|$))"));
    QString out;
    qsizetype last = 0;
    auto matches = segment.globalMatch(input);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (!isTokenLike(match.captured()))
            continue;
        out += input.mid(last, match.capturedStart() - last) + removed;
        last = match.capturedEnd();
    }
    return out + input.mid(last);
}

// Replaces the value of every secret-named parameter; a quoted value goes
// whole, spaces and all.
QString withoutSecretValues(const QString &input)
{
    // Group 1 is the name, 2 the separator with a JSON key's closing quote, 3 the value. Names
    // such as access_token match by the part they contain, while key and sid must stand as whole
    // words. From "code": "a b" the result is "code": "[removed]". The closing quote is optional,
    // so a value cut off midway still goes.
    static const QRegularExpression parameter(
        QStringLiteral(
            R"(\b([A-Za-z_]*(?:token|code|password|secret|verifier)[A-Za-z_]*|(?:[A-Za-z_]+[_-])?api[_-]?key)"
            R"(|key|session[_-]?id|sid)\b(["']?\s*[=:]\s*)("[^"]*"?|'[^']*'?|[^\s&"',;}]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto matches = parameter.globalMatch(input);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString value = match.captured(3);
        const QChar quote = value.front();
        const bool quoted = quote == u'"' || quote == u'\'';
        out += input.mid(last, match.capturedStart() - last) + match.captured(1) + match.captured(2);
        // A value that is a lone quote has the same character at front and back; the size test
        // keeps it from being written twice.
        out += quoted ? quote + removed + (value.size() > 1 && value.back() == quote ? QString(quote) : QString())
                      : removed;
        last = match.capturedEnd();
    }
    return out + input.mid(last);
}

// "refresh token X" in prose: X goes unless it is a plain word ("expired").
QString withoutNamedTokens(const QString &input)
{
    static const QRegularExpression named(
        QStringLiteral(R"(\b((?:refresh|access|id|session|auth|api)[ _-]?token)(\s+)([^\s"',;}]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // Case-sensitive, unlike the pattern above: expired stays, aB3x goes.
    static const QRegularExpression word(QStringLiteral(R"(^[a-z]+$)"));
    QString out;
    qsizetype last = 0;
    auto matches = named.globalMatch(input);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (word.match(match.captured(3)).hasMatch() || match.captured(3) == removed)
            continue;
        out += input.mid(last, match.capturedStart() - last) + match.captured(1) + match.captured(2) + removed;
        last = match.capturedEnd();
    }
    return out + input.mid(last);
}

}

QString address(const QString &input)
{
    QUrl url(input);
    if (!url.isValid() || url.scheme().isEmpty())
        return text(input);
    if (url.scheme().compare(QLatin1String("brevanto"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("brevanto:") + removed;
    url.setUserInfo({});
    url.setQuery(QString());
    url.setFragment(QString());
    return withoutTokenSegments(
        url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
}

QString text(const QString &input)
{
    // Also percent-encoded, as it stands in another address's query.
    static const QRegularExpression callback(QStringLiteral(R"(\bbrevanto(?::|%3A)[^\s"'<>]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression url(QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^\s"'<>]+)"));
    // A bare cookie value may hold several pairs joined by semicolons, where the parameter pattern
    // would stop. A quoted one ends at its closing quote, so the JSON after it remains.
    static const QRegularExpression cookie(
        QStringLiteral(R"(\b((?:set-)?cookie)(["']?\s*[=:]\s*)("[^"]*"?|[^\r\n"]*))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9\-._~+/=]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(QStringLiteral(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)"));
    static const QRegularExpression email(
        QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})"));

    QString out = input;
    // Before the address step, which needs :// and would keep the path of a callback.
    out.replace(callback, QStringLiteral("brevanto:") + removed);
    // Addresses first, so that their queries go as a whole.
    QString rebuilt;
    // Offsets refer to out as it stands here, so the result grows in rebuilt and out is replaced
    // after the loop. An address ending in /a?x=1&code=2#top keeps /a.
    qsizetype last = 0;
    auto matches = url.globalMatch(out);
    while (matches.hasNext()) {
        const auto match = matches.next();
        rebuilt += out.mid(last, match.capturedStart() - last);
        QUrl found(match.captured());
        found.setUserInfo({});
        found.setQuery(QString());
        found.setFragment(QString());
        rebuilt += found.toString(QUrl::FullyEncoded);
        last = match.capturedEnd();
    }
    rebuilt += out.mid(last);
    out = rebuilt;
    // A cookie header's value runs to the end of its line.
    out.replace(cookie, QStringLiteral("\\1\\2") + removed);
    // Before the parameter step, whose bare value ends at a space: token: Bearer abc would
    // otherwise become token: [removed] abc.
    out.replace(bearer, QStringLiteral("\\1 ") + removed);
    out.replace(jwt, removed);
    out = withoutSecretValues(out);
    out = withoutNamedTokens(out);
    out.replace(email, removed);
    // Runs over the whole text, so paths outside addresses are covered too.
    return withoutTokenSegments(out);
}

QVariantMap map(const QVariantMap &input)
{
    QVariantMap out;
    for (auto it = input.cbegin(); it != input.cend(); ++it)
        out.insert(it.key(), value(it.value()));
    return out;
}

QVariant value(const QVariant &input)
{
    switch (input.typeId()) {
    case QMetaType::QString:
        return text(input.toString());
    case QMetaType::QUrl:
        return address(input.toUrl().toString());
    case QMetaType::QVariantMap:
        return map(input.toMap());
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : input.toList())
            out.append(value(item));
        return out;
    }
    // Strings go straight to text(), and the result stays a QStringList.
    case QMetaType::QStringList: {
        QStringList out;
        for (const QString &item : input.toStringList())
            out.append(text(item));
        return out;
    }
    default:
        return input;
    }
}

}
