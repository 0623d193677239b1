// Writes the seed corpus of every fuzz target into <folder>/<target>/, from
// the same tools the tests use: whole and cut ADTS chunks, a manifest as the
// queue writes it, chunk names, and answers shaped like the service's.
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>
#include <cstdio>

#include "ChunkData.h"
#include "uploads/ChunkFile.h"
#include "uploads/LocalRecording.h"
#include "uploads/UploadQueue.h"

namespace {

// The index is the whole of the file name, so it must differ within a target: index 1 of "adts"
// becomes <folder>/adts/seed-1. mkpath also succeeds when the folder is already there, and if it
// fails nothing is written.
bool put(const QString &folder, const QString &target, int index, const QByteArray &bytes)
{
    const QString dir = folder + u'/' + target;
    return QDir().mkpath(dir) && writeFile(QStringLiteral("%1/seed-%2").arg(dir).arg(index), bytes);
}

// Numbers the seeds from 0, so a target filled here should not also get seeds through put() with
// its own indexes. A failed write is remembered in the result, but the seeds after it are still
// tried.
template<typename Seeds> bool putEach(const QString &folder, const QString &target, const Seeds &seeds)
{
    bool ok = true;
    int index = 0;
    for (const auto &seed : seeds)
        ok &= put(folder, target, index++, seed);
    return ok;
}

}

// Exits with 2 for a wrong call, 1 when a seed could not be written and 0 when all were.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    const QByteArray frames = adtsFrames(3);
    ok &= put(folder, "adts", 0, frames);
    // An ADTS header without a checksum is seven bytes long, so cutting seven off the end takes at
    // least part of the last frame: the valid length is then shorter than the input.
    ok &= put(folder, "adts", 1, frames.chopped(7));
    ok &= put(folder, "adts", 2, adtsFrames(1, 0));

    LocalRecording recording;
    // A new id is made on each run, so the bytes of this seed differ from one run to the next.
    recording.id = QUuid::createUuid();
    recording.userId = QStringLiteral("user-1");
    recording.title = QStringLiteral("Weekly sync");
    recording.titleSource = QStringLiteral("user");
    recording.language = QStringLiteral("auto");
    recording.calendarEventId = QStringLiteral("evt-1");
    // A fixed UTC time, independent of the machine's clock and zone. The manifest target aborts on
    // a recording read without a valid createdAt.
    recording.createdAt = QDateTime(QDate(2025, 3, 5), QTime(9, 30), QTimeZone::utc());
    recording.meetingId = QStringLiteral("m-1");
    recording.finished = true;
    recording.durationMs = 61000;
    recording.uploaded = {LocalRecording::chunkKey(0, 0), LocalRecording::chunkKey(0, 1)};
    recording.failure = QStringLiteral("Refused");
    ok &= put(folder, "manifest", 0, QJsonDocument(recording.toJson()).toJson(QJsonDocument::Compact));
    // Shares the manifest folder because that target gives the same JSON object to both
    // LocalRecording::fromJson and Finalized::fromJson.
    const UploadQueue::Finalized finalized{QStringLiteral("user-1"), QStringLiteral("m-1"), recording.createdAt};
    ok &= put(folder, "manifest", 1, QJsonDocument(finalized.toJson()).toJson(QJsonDocument::Compact));

    int n = 0;
    // Two names exactly as fileName() spells them, then two close to them in the same folder: a
    // chunk name with a suffix added, and the manifest's name.
    for (const QString &name : {ChunkFile::fileName(0, 0), ChunkFile::fileName(12, 345),
                                ChunkFile::fileName(1, 2) + ChunkFile::partSuffix, LocalRecording::manifestName()})
        ok &= put(folder, "folder_names", n++, name.toUtf8());

    const char *answers[] = {
        R"({"id":"u1","email":"ada@example.com","username":"ada","displayName":"Ada","access":"approved","termsAccepted":true})",
        R"({"user":{"id":"u1","email":"a@b.c","displayName":"A"},"accessToken":"t","accessTokenExpiresAt":"2025-03-05T09:30:00.250Z","refreshToken":"r"})",
        R"({"password":true,"emailCode":true,"sso":["google","microsoft","apple"]})",
        R"({"items":[{"id":"1","title":"Do it","status":"open","createdAt":"2025-03-05T09:30:00Z"}],"nextCursor":"500"})",
        R"({"id":"e1","title":"Sync","start":"2025-03-05T09:30:00+01:00","end":"2025-03-05T10:00:00+01:00","calendars":[{"connectionId":"c1","provider":"google"}],"attendees":[]})",
        R"({"id":"m1","title":"Sync","status":"done","createdAt":"2025-03-05T09:30:00Z","tags":[],"speakers":[]})",
        R"({"error":"not_found","message":"Gone."})",
    };
    // The target runs every decoder on each input, so an answer shaped for one record is also a
    // wrong shape for the others. The dates vary on purpose: with milliseconds, with Z and with an
    // offset of +01:00.
    ok &= putEach(folder, "records", answers);

    const char *httpAnswers[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\nX-Trailer: 1\r\n\r\n",
        "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n",
        "HTTP/1.0 500 Internal Server Error\r\n\r\nuntil the end",
    };
    // Each answer ends its body in another way: by a length of 2, by chunks (4 bytes, then 0 and a
    // trailer), by having none (204), and by the close of the connection.
    ok &= putEach(folder, "http_answer", httpAnswers);

    // The first byte picks the flow (even: sign-in, odd: calendar).
    const QByteArray lines[] = {
        QByteArray(1, '\0') + "brevanto://auth/callback?code=abc\n",
        "\1brevanto://calendar/callback?calendar=connected&result=R%2B1\n",
        QByteArray(1, '\0') + "brevanto://auth/callback?error=sso_cancelled\n",
        "\1brevanto://calendar/callback?calendar=failed&reason=denied\n",
    };
    // These are QByteArrays because a sign-in seed starts with a zero byte, where a C string would
    // already end. The newline at the end of each line makes the target wait for an answer.
    ok &= putEach(folder, "callback_lines", lines);

    // An entry without its size, ending in a comma: each seed below adds a size and closes the
    // object. The first is an ordinary number; the second is 1e300, beyond any integer type,
    // followed by a 3 where an entry should be.
    const QByteArray entry =
        R"({"version":"1.5.0","build":"412","channel":"default","url":"https://dl.example.com/B.AppImage",)"
        R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
        R"("signature":"c3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3M=",)";
    ok &= put(folder, "release_feed", 0, R"({"releases":[)" + entry + R"("size":123456}]})");
    ok &= put(folder, "release_feed", 1, R"({"releases":[)" + entry + R"("size":1e300},3]})");

    ok &=
        put(folder, "crash_report", 0,
            "brevanto-crash 1\nsignal 11\ntime 1700000000\nrelease brevanto-macos@1.5.0+412\nbacktrace\n"
            "/opt/Brevanto/brevanto(_ZN8AppModel5startEv+0x1c) [0x55d0c0ffee00]\n/lib/libc.so.6(+0x2724a) [0x7f00]\n");
    // A report that stops right after the backtrace heading, with no frame, time or release.
    ok &= put(folder, "crash_report", 1, "brevanto-crash 1\nsignal 6\nbacktrace\n");

    const char *texts[] = {
        "GET https://user:pw@api.example.com/v1/x?code=1#frag done",
        "refresh failed: Bearer eyJhbGciOi.TOKENPART.sig at brevanto%3A%2F%2Fauth%3Fcode%3D1 refresh_token=RT-99",
        "Cookie: sid=abc; theme=dark\npassword=\"correct horse\" ada@example.com /v1/invites/Ab3dEf5hIj7kLm9nOp1q/x",
    };
    // The secrets sit in different places: a URL's user part and query, a bearer token, a
    // percent-encoded address, a cookie, a quoted password and a path.
    ok &= putEach(folder, "scrubber", texts);

    // Since &= evaluates its right side even after a failure, one bad write does not keep the
    // later seeds from being tried, and the message comes once at the end.
    if (!ok)
        std::fprintf(stderr, "make_seeds: could not write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
