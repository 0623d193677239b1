/*
 * Finds, downloads and installs a newer release of the running AppImage. The constructor settles
 * once whether updating is possible, and fetch() gives nothing unless it is. fetch() then reads
 * the feed, picks the newest allowed release, checks its signature and has download() stage the
 * file beside the AppImage, checking size and hash. install() takes that staged file, hashes it
 * again and renames it over the AppImage. Failures leave as UpdateError, whose kind tells network,
 * feed, signature, size, hash and disk trouble apart.
 */
#include "platform/AppImageUpdates.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "BuildConfig.h"
#include "platform/Ed25519.h"
#include "platform/PlatformLog.h"

namespace {

// A variable that is set but empty counts as unset, so it cannot blank out the build's value.
QString setting(const char *environmentName, const char *buildValue)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(buildValue) : fromEnvironment;
}

// A request that follows only redirects that keep to the https rule.
QNetworkReply *safeGet(QNetworkAccessManager *network, const QUrl &url)
{
    QNetworkRequest request(url);
    // Under this policy the reply waits at each redirect until redirectAllowed() is emitted, which
    // the handler below does only for an address that passes the check.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Counts time without progress, not the whole transfer: a large file may take longer than 60
    // seconds as long as bytes keep coming.
    request.setTransferTimeout(60000);
    QNetworkReply *reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (ReleaseFeed::isSafeAddress(target))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    return reply;
}

// On failure the result is empty and *size is left untouched, so the caller must start it at a
// value that no real file has.
QByteArray sha256Of(const QString &path, qint64 *size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    *size = file.size();
    return hash.result();
}

}

AppImageUpdates::Config AppImageUpdates::Config::forApp()
{
    Config config;
    config.feed = QUrl(setting("BREVANTO_UPDATE_FEED_URL", BuildConfig::updateFeedUrl), QUrl::StrictMode);
    config.publicKey =
        QByteArray::fromBase64(setting("BREVANTO_UPDATE_PUBLIC_KEY", BuildConfig::updatePublicKey).toLatin1());
    config.version = setting("BREVANTO_VERSION", BuildConfig::version);
    config.build = setting("BREVANTO_BUILD", BuildConfig::build);
    config.appImage = qEnvironmentVariable("APPIMAGE");
    return config;
}

AppImageUpdates::AppImageUpdates(Config config, QNetworkAccessManager *network, QObject *parent)
    : UpdateBackend(parent), m_config(std::move(config)), m_network(network ? network : new QNetworkAccessManager(this))
{
    const QFileInfo file(m_config.appImage);
    // The order sets which reason is reported: a build without a usable feed or 32-byte key is
    // notConfigured even when it does not run from an AppImage.
    if (!m_config.feed.isValid() || !ReleaseFeed::isSafeAddress(m_config.feed) || m_config.publicKey.size() != 32)
        m_availability = Availability::notConfigured;
    else if (m_config.appImage.isEmpty() || !file.isAbsolute() || !file.isFile())
        m_availability = Availability::notSelfManaged;
    else if (::access(QFile::encodeName(file.absolutePath()).constData(), W_OK) != 0 || !file.isWritable())
        m_availability = Availability::folderNotWritable;
    else
        m_availability = Availability::available;
}

QCoro::Task<QByteArray> AppImageUpdates::fetchFeed()
{
    QPointer<QNetworkReply> reply = safeGet(m_network, m_config.feed);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QByteArray body;
    // Connected before the await so that the limit applies while data arrives, not once all of it
    // is in memory. The chunk is added first, so body can pass 1 MiB by one chunk; the abort then
    // makes reply->error() non-zero, and the feed is refused below as a network error.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [r = reply.data(), &body] {
        body += r->readAll();
        if (body.size() > maxFeedBytes)
            r->abort();
    });
    co_await reply.data();
    body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        throw UpdateError(
            UpdateError::Kind::network,
            QStringLiteral("the release feed did not arrive (%1, HTTP %2)").arg(reply->errorString()).arg(status));
    co_return body;
}

QCoro::Task<std::optional<UpdateBackend::Downloaded>> AppImageUpdates::fetch(QSet<QString> allowedChannels)
{
    if (m_availability != Availability::available)
        co_return std::nullopt;
    // This object can be destroyed while either await below is pending, so self is tested after
    // each one before going on.
    QPointer<AppImageUpdates> self(this);
    QCoro::Task<QByteArray> feedTask = fetchFeed();
    const QByteArray feed = co_await std::move(feedTask);
    if (!self)
        co_return std::nullopt;
    const ReleaseFeed::ParseResult parsed = ReleaseFeed::parse(feed);
    if (!parsed.error.isEmpty())
        throw UpdateError(UpdateError::Kind::feed, parsed.error);
    for (const QString &why : parsed.skipped)
        qCInfo(lcUpdates).noquote() << "release feed: left out" << why;

    std::optional<Release> newest;
    for (const Release &release : parsed.releases) {
        if (!ReleaseFeed::channelAllowed(release, allowedChannels))
            continue;
        if (ReleaseFeed::compare(release.version, release.build, m_config.version, m_config.build) <= 0)
            continue; // never a downgrade, nor the same version again
        // Strictly greater: of two releases that compare equal, the one listed first in the feed
        // stays.
        if (!newest || ReleaseFeed::compare(release.version, release.build, newest->version, newest->build) > 0)
            newest = release;
    }
    // Only this one candidate goes on. If its signature fails, fetch() ends with an error and does
    // not fall back to an older release.
    if (!newest)
        co_return std::nullopt;
    // The signature covers version, channel, size and hash: checked before a
    // single byte of the file is fetched.
    if (!Ed25519::verify(m_config.publicKey, newest->signedMessage(), newest->signature))
        throw UpdateError(UpdateError::Kind::badSignature,
                          QStringLiteral("the signature of release %1 does not verify").arg(newest->displayVersion()));

    const Release release = *newest;
    QCoro::Task<QString> downloadTask = download(release);
    const QString staged = co_await std::move(downloadTask);
    // download() has already switched off automatic removal, and nobody is left to receive the
    // path, so the file must be deleted here.
    if (!self) {
        QFile::remove(staged);
        co_return std::nullopt;
    }
    co_return Downloaded{release, staged};
}

// Shared by download() and removeLeftovers(), which must agree on the name. For "App.AppImage" it
// gives ".App.AppImage.update-", and the download adds six random characters.
QString AppImageUpdates::stagingPattern() const
{
    const QFileInfo file(m_config.appImage);
    return QStringLiteral(".%1.update-").arg(file.fileName());
}

void AppImageUpdates::removeLeftovers() const
{
    const QFileInfo file(m_config.appImage);
    QDir folder = file.absoluteDir();
    // The names start with a dot, so without QDir::Hidden the listing would miss them.
    const QStringList leftovers =
        folder.entryList({stagingPattern() + u'*'}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : leftovers)
        folder.remove(name);
}

QCoro::Task<QString> AppImageUpdates::download(Release release)
{
    // This also deletes a file staged by an earlier fetch(), so a Downloaded from before is no
    // longer installable once a new download starts.
    removeLeftovers();
    // Beside the AppImage, so that the final rename stays on one file system.
    auto file = std::make_shared<QTemporaryFile>(QFileInfo(m_config.appImage).absolutePath() + u'/' + stagingPattern()
                                                 + QStringLiteral("XXXXXX"));
    if (!file->open())
        throw UpdateError(UpdateError::Kind::install,
                          QStringLiteral("no room for the download: %1").arg(file->errorString()));
    // Held by shared_ptr because the readyRead connection keeps a copy of the lambda, which may
    // outlive this coroutine's frame.
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto received = std::make_shared<qint64>(0);
    auto writeFailed = std::make_shared<bool>(false);

    QPointer<QNetworkReply> reply = safeGet(m_network, release.url);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    const qint64 expected = release.size;
    // With 1000 bytes expected and 900 received, a chunk of 200 brings the count to 1100: the
    // chunk is neither hashed nor written, and the count stays too high, so the size check below
    // refuses the file.
    auto take = [r = reply.data(), file, hash, received, writeFailed, expected] {
        const QByteArray chunk = r->readAll();
        *received += chunk.size();
        // More than the release says is wrong already: stop fetching.
        if (*received > expected) {
            r->abort();
            return;
        }
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            // The flag is set first because abort() emits finished(), on which the awaiting
            // coroutine may resume and read it.
            r->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    co_await reply.data();
    // Picks up bytes still buffered when the reply finished. The pointer is null if the reply was
    // destroyed during the wait.
    if (reply)
        take();

    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const bool failed = !reply || reply->error() != QNetworkReply::NoError || status != 200;
    const QString networkError = reply ? reply->errorString() : QStringLiteral("gone");
    // Writes are buffered, so a full disk may show only at this flush.
    const bool flushed = file->flush();
    file->close();
    // The temporary file removes itself when it goes out of scope, unless it is kept below.
    if (*writeFailed || !flushed)
        throw UpdateError(UpdateError::Kind::install, QStringLiteral("the download could not be written"));
    // Nothing arrived: the network failed. Part of the file, or too much: it is refused.
    if (failed && *received == 0)
        throw UpdateError(UpdateError::Kind::network, QStringLiteral("release %1 did not download (%2, HTTP %3)")
                                                          .arg(release.displayVersion(), networkError)
                                                          .arg(status));
    // Tested before the general failure: a connection lost after 400 of 1000 bytes is reported as
    // wrongSize, and so is the abort for too many bytes.
    if (*received != expected)
        throw UpdateError(UpdateError::Kind::wrongSize, QStringLiteral("release %1: %2 bytes arrived, %3 expected")
                                                            .arg(release.displayVersion())
                                                            .arg(*received)
                                                            .arg(expected));
    // Reached only when the byte count matches but the reply still failed, such as an error page
    // of exactly that length.
    if (failed)
        throw UpdateError(UpdateError::Kind::network, QStringLiteral("release %1 did not download (%2, HTTP %3)")
                                                          .arg(release.displayVersion(), networkError)
                                                          .arg(status));
    if (hash->result() != release.sha256)
        throw UpdateError(
            UpdateError::Kind::wrongHash,
            QStringLiteral("release %1: the file's SHA-256 is not the signed one").arg(release.displayVersion()));
    // From here the file belongs to whoever gets the path: fetch() passes it on, and install()
    // renames or deletes it.
    file->setAutoRemove(false);
    co_return file->fileName();
}

// Time may pass between fetch() and this call, so the earlier check is not relied on. On success
// the staged path no longer exists; on either error it is deleted, and a new fetch() is needed.
void AppImageUpdates::install(const Downloaded &update)
{
    // A file that cannot be read leaves -1 and an empty hash, and so is refused like a changed
    // one.
    qint64 size = -1;
    const QByteArray hash = sha256Of(update.stagedPath, &size);
    if (hash != update.release.sha256 || size != update.release.size) {
        QFile::remove(update.stagedPath);
        throw UpdateError(UpdateError::Kind::wrongHash,
                          QStringLiteral("the downloaded file changed before it was installed"));
    }
    // Temporary files are created for the owner only and not executable. The mode becomes 0755
    // before the rename, so the new app can be run from the moment it takes the old one's place.
    QFile::setPermissions(update.stagedPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // rename() replaces the AppImage in one step: never a half-written app.
    if (std::rename(QFile::encodeName(update.stagedPath).constData(), QFile::encodeName(m_config.appImage).constData())
        != 0) {
        // Read before QFile::remove(), whose own system calls may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(update.stagedPath);
        throw UpdateError(UpdateError::Kind::install,
                          QStringLiteral("the AppImage could not be replaced: %1").arg(reason));
    }
}
