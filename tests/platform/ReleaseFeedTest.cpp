/*
 * Checks how a feed of releases is ordered, filtered and verified, and how report text loses its
 * credentials. The release tests start with version comparison, then parse a feed of mostly
 * unusable entries, sign the one that survives with a fresh key pair and try that signature
 * against changed labels and other keys. The scrubbing test runs a table of inputs through text()
 * and ends with one call of address(). The tests share no state, so they can run in any order.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "platform/Ed25519.h"
#include "platform/ReleaseFeed.h"
#include "platform/ReportScrubber.h"

namespace {

TEST(ReleaseFeedTest, VersionsCompareByNumberThenBuild)
{
    // Expected is the sign of A against B: 1 when A is newer, -1 when it is older, 0 when neither
    // is.
    struct Case
    {
        const char *versionA, *buildA, *versionB, *buildB;
        int expected;
    };
    // The version decides first and the build only breaks a tie: 0.9.9 build 900 is still older
    // than 1.0.0 build 1. A missing part counts as zero, so 1.0 equals 1.0.0.
    const Case cases[] = {
        {"1.10.0", "1", "1.9.0", "500", 1}, // by number, not by text
        {"1.0", "100", "1.0.0", "100", 0},    {"1.0.0", "101", "1.0.0", "100", 1}, {"1.0.0", "99", "1.0.0", "100", -1},
        {"1.0.0", "beta", "1.0.0", "100", 0}, // a build that is no number is never newer
        {"0.9.9", "900", "1.0.0", "1", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReleaseFeed::compare(c.versionA, c.buildA, c.versionB, c.buildB), c.expected)
            << c.versionA << "+" << c.buildA << " vs " << c.versionB << "+" << c.buildB;
}

TEST(ReleaseFeedTest, UnusableEntriesAreLeftOutAndTheSignatureBindsTheLabel)
{
    const auto keys = Ed25519::generate();
    // The signature here has only the right form, 64 bytes in base64. The entry still parses, so
    // parse() does not verify signatures; that is a separate step for the caller.
    QJsonObject good{{"version", "1.2.0"},
                     {"build", "7"},
                     {"channel", "bleeding-edge"},
                     {"url", "https://dl.example.com/B.AppImage"},
                     {"size", 10},
                     {"sha256", QString(64, u'a')},
                     {"signature", QString::fromLatin1(QByteArray(64, 's').toBase64())}};
    // Each variant is a copy of the good entry with one field replaced, so a refusal can only come
    // from that field.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject changed = good;
        changed.insert(QLatin1String(key), value);
        return changed;
    };
    // 0x1p63 is 9223372036854775808, one more than the largest qint64, so it tests the exact edge
    // of the range. The last entry is no object at all.
    const QJsonArray entries{good,
                             with("url", "http://dl.example.com/B.AppImage"),
                             with("size", -1),
                             with("size", 1.5),
                             with("size", 1e300), // beyond qint64: refused before any conversion
                             with("size", 0x1p63),
                             with("size", -1e300),
                             with("sha256", "abcd"),
                             with("version", "../../x"),
                             with("channel", "a b"),
                             QJsonValue(3)};
    const auto parsed = ReleaseFeed::parse(QJsonDocument(QJsonObject{{"releases", entries}}).toJson());
    // Bad entries are not an error of the feed: of these 11, one is kept and 10 are listed as
    // skipped. The error is for a document of the wrong shape, such as the two below.
    EXPECT_TRUE(parsed.error.isEmpty());
    ASSERT_EQ(parsed.releases.size(), 1);
    EXPECT_EQ(parsed.skipped.size(), entries.size() - 1);
    EXPECT_FALSE(ReleaseFeed::parse("[]").error.isEmpty());
    EXPECT_FALSE(ReleaseFeed::parse("{\"releases\": {}}").error.isEmpty());

    Release release = parsed.releases.first();
    // With no channels chosen, an entry that names this one is refused; the channel has to be
    // listed.
    EXPECT_FALSE(ReleaseFeed::channelAllowed(release, {}));
    EXPECT_TRUE(ReleaseFeed::channelAllowed(release, {"bleeding-edge"}));
    // The message is the same before and after the signature is stored, so the signature is no
    // part of what it signs.
    release.signature = Ed25519::sign(keys.privateKey, release.signedMessage());
    EXPECT_TRUE(Ed25519::verify(keys.publicKey, release.signedMessage(), release.signature));
    Release relabelled = release;
    relabelled.version = "9.0.0";
    EXPECT_FALSE(Ed25519::verify(keys.publicKey, relabelled.signedMessage(), release.signature))
        << "an old signed file cannot pass as a newer version";
    // Starts again from the signed release, so that the channel is the only difference and the
    // failure cannot come from the version changed above.
    relabelled = release;
    relabelled.channel = "default";
    EXPECT_FALSE(Ed25519::verify(keys.publicKey, relabelled.signedMessage(), release.signature));
    EXPECT_FALSE(Ed25519::verify(Ed25519::generate().publicKey, release.signedMessage(), release.signature));
    // An Ed25519 public key has 32 bytes. One that is a byte short makes verify() answer false.
    EXPECT_FALSE(Ed25519::verify(keys.publicKey.left(31), release.signedMessage(), release.signature));
}

TEST(ReportScrubberTest, SecretsLeaveNoTrace)
{
    struct Case
    {
        const char *input;
        const char *expected;
    };
    // Names, quotes and line structure stay, so a report remains readable and JSON keeps its
    // shape. Ordinary prose must survive too: "refresh token RT-99" loses its value, while
    // "refresh token expired" is left as it is. Long random path segments go, but a UUID and a
    // library path stay.
    const Case cases[] = {
        {"GET https://api.example.com/v1/x?code=1&y=2#frag done", "GET https://api.example.com/v1/x done"},
        {"https://user:pw@api.example.com/a", "https://api.example.com/a"},
        {"callback brevanto://auth?code=123", "callback brevanto:[removed]"},
        {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer [removed]"},
        {"token eyJhbGc.eyJzdWIi.sig here", "token [removed] here"},
        {"refresh_token=RT1 and password: hunter2", "refresh_token=[removed] and password: [removed]"},
        {"{\"accessToken\":\"AT-1\"}", "{\"accessToken\":\"[removed]\"}"},
        {"the recording could not start", "the recording could not start"},
        {"signed in as ada.lovelace+work@example.co.uk now", "signed in as [removed] now"},
        {"api_key=AK1 key: K2 session_id=S3 sid=S4 x-api-key=K5",
         "api_key=[removed] key: [removed] session_id=[removed] sid=[removed] x-api-key=[removed]"},
        {"Cookie: sid=abc; theme=dark\nnext line", "Cookie: [removed]\nnext line"},
        {"password=\"correct horse battery\" next", "password=\"[removed]\" next"},
        {"{\"secret\": 'two words', \"n\": 1}", "{\"secret\": '[removed]', \"n\": 1}"},
        {"refresh token RT-99 expired; the refresh token expired",
         "refresh token [removed] expired; the refresh token expired"},
        {"redirect_uri=brevanto%3A%2F%2Fauth%3Fcode%3D1 next", "redirect_uri=brevanto:[removed] next"},
        {"GET /v1/invites/Ab3dEf5hIj7kLm9nOp1q/accept", "GET /v1/invites/[removed]/accept"},
        {"https://api.example.com/v1/share/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         "https://api.example.com/v1/share/[removed]"},
        {"PUT /v1/meetings/0F8FAD5B-D9CB-469F-A165-70867728950E/chunks/3 and /usr/lib/x86_64-linux-gnu/libQt6Core.so.6",
         "PUT /v1/meetings/0F8FAD5B-D9CB-469F-A165-70867728950E/chunks/3 and "
         "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"},
    };
    // The result becomes a std::string so that EXPECT_EQ compares the characters; two char
    // pointers would be compared by address.
    for (const Case &c : cases)
        EXPECT_EQ(ReportScrubber::text(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.input;
    EXPECT_EQ(ReportScrubber::address(QStringLiteral("https://u@api.example.com/v1/invites/Ab3dEf5hIj7kLm9nOp1q?x=1")),
              QStringLiteral("https://api.example.com/v1/invites/[removed]"));
}

}
