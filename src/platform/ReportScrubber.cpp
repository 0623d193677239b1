#include "platform/ReportScrubber.h"

#include <QRegularExpression>
#include <QUrl>

namespace ReportScrubber {

namespace {

const QString removed = QStringLiteral("[removed]");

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
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString text(const QString &input)
{
    static const QRegularExpression callback(QStringLiteral(R"(\bbrevanto:[^\s"'<>]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression url(QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^\s"'<>]+)"));
    static const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9\-._~+/=]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(QStringLiteral(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)"));
    static const QRegularExpression secretParameter(
        QStringLiteral(R"(\b([A-Za-z_]*(token|code|password|secret|verifier)[A-Za-z_]*)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+)"),
        QRegularExpression::CaseInsensitiveOption);

    QString out = input;
    out.replace(callback, QStringLiteral("brevanto:") + removed);
    // Addresses first, so that their queries go as a whole.
    QString rebuilt;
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
    out.replace(bearer, QStringLiteral("\\1 ") + removed);
    out.replace(jwt, removed);
    out.replace(secretParameter, QStringLiteral("\\1\\3") + removed);
    return out;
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
    case QMetaType::QString: return text(input.toString());
    case QMetaType::QUrl: return address(input.toUrl().toString());
    case QMetaType::QVariantMap: return map(input.toMap());
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : input.toList())
            out.append(value(item));
        return out;
    }
    case QMetaType::QStringList: {
        QStringList out;
        for (const QString &item : input.toStringList())
            out.append(text(item));
        return out;
    }
    default: return input;
    }
}

}
