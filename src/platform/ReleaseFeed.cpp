/*
 * Turns the feed's JSON into Release values and supplies the rules for ordering them and for
 * accepting channels and addresses. parse() hands each object to parseEntry(), which yields a
 * complete Release or a reason that ends up in skipped, so one bad entry does not cost the others.
 * Hash and signature are checked here for length alone; signedMessage() builds the bytes that a
 * signature covers.
 */
#include "platform/ReleaseFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

#include "platform/BrowserLauncher.h"

QString versionText(const QString &shortVersion, const QString &build)
{
    if (shortVersion == build)
        return shortVersion;
    return shortVersion + QStringLiteral(" (") + build + u')';
}

QString Release::displayVersion() const
{
    return versionText(version, build);
}

QByteArray Release::signedMessage() const
{
    // These bytes must match what was signed exactly: field order, newlines, decimal size and the
    // lower-case hex that toHex() gives. Changing any of them makes existing signatures fail. The
    // url is not part of it, so a file can move without a new signature.
    return QByteArrayLiteral("brevanto-release\n") + "version=" + version.toUtf8() + "\nbuild=" + build.toUtf8()
           + "\nchannel=" + channel.toUtf8() + "\nsize=" + QByteArray::number(size) + "\nsha256=" + sha256.toHex()
           + '\n';
}

namespace ReleaseFeed {

namespace {

// Letters and digits count only below 128, since isLetterOrNumber() accepts other scripts too.
// Line breaks are out, so a field that passes cannot add a line of its own to signedMessage().
bool isPlainText(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u'_' && c != u'+')
            return false;
    }
    return true;
}

std::optional<Release> parseEntry(const QJsonObject &entry, QString *why)
{
    Release release;
    release.version = entry.value(QLatin1String("version")).toString();
    release.build = entry.value(QLatin1String("build")).toString();
    release.channel = entry.value(QLatin1String("channel")).toString(QString::fromLatin1(defaultChannel));
    release.url = QUrl(entry.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    const QJsonValue size = entry.value(QLatin1String("size"));
    // In range before it is converted: a double beyond qint64 has no value there.
    const double sizeValue = size.isDouble() ? size.toDouble() : -1.0;
    // 2^63 is the first double past qint64's range. A size of 10.5 becomes 10 here and is turned
    // down below, where 10.5 differs from 10.0.
    release.size = sizeValue >= 1.0 && sizeValue < 0x1p63 ? qint64(sizeValue) : -1;
    release.sha256 = QByteArray::fromHex(entry.value(QLatin1String("sha256")).toString().toLatin1());
    // A decoding error yields an empty array, which then fails the 64-byte check.
    release.signature = QByteArray::fromBase64(entry.value(QLatin1String("signature")).toString().toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
    // Checked before the rest because the later reasons quote displayVersion(), which is plain
    // text by then.
    if (QVersionNumber::fromString(release.version).isNull() || !isPlainText(release.version)
        || !isPlainText(release.build) || !isPlainText(release.channel))
        *why = QStringLiteral("an entry without a usable version, build or channel");
    else if (!release.url.isValid() || !isSafeAddress(release.url))
        *why = QStringLiteral("%1: the download address is not https").arg(release.displayVersion());
    else if (release.size <= 0 || size.toDouble() != double(release.size))
        *why = QStringLiteral("%1: no usable size").arg(release.displayVersion());
    else if (release.sha256.size() != 32 || release.signature.size() != 64)
        *why = QStringLiteral("%1: no usable hash or signature").arg(release.displayVersion());
    else
        return release;
    return std::nullopt;
}

}

ParseResult parse(const QByteArray &json)
{
    ParseResult result;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonValue releases = document.object().value(QLatin1String("releases"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !releases.isArray()) {
        result.error = QStringLiteral("the release feed is not a list of releases");
        return result;
    }
    for (const QJsonValue &value : releases.toArray()) {
        QString why = QStringLiteral("an entry that is not an object");
        if (const auto release = value.isObject() ? parseEntry(value.toObject(), &why) : std::nullopt)
            result.releases.append(*release);
        else
            result.skipped.append(why);
    }
    return result;
}

// Trailing zeros are dropped, so 1.5 and 1.5.0 tie and the build decides: 99 comes before 412 as a
// number, though not as text.
int compare(const QString &versionA, const QString &buildA, const QString &versionB, const QString &buildB)
{
    if (const int byVersion = QVersionNumber::compare(QVersionNumber::fromString(versionA).normalized(),
                                                      QVersionNumber::fromString(versionB).normalized()))
        return byVersion < 0 ? -1 : 1;
    bool numericA = false;
    bool numericB = false;
    const qlonglong a = buildA.toLongLong(&numericA);
    const qlonglong b = buildB.toLongLong(&numericB);
    if (numericA && numericB)
        return a < b ? -1 : (a > b ? 1 : 0);
    // A build that is no number never counts as newer.
    return 0;
}

// The default channel passes even when allowed is empty; other names must match exactly, capitals
// included.
bool channelAllowed(const Release &release, const QSet<QString> &allowed)
{
    return release.channel == QLatin1String(defaultChannel) || allowed.contains(release.channel);
}

bool isSafeAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty())
        return false;
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

}
