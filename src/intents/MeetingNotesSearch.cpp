/*
 * Reads meetings from the service and turns them into plain-text notes. Both search and notes
 * confirm the account, collect meeting ids in order and pass them to details, which reads one
 * meeting after another through readMeeting. The confirmed AccountScope is handed down by
 * reference and checked again along the way, so it has to outlive those tasks. A meeting that is
 * gone or unreadable is left out, while other failures end the whole call.
 */
#include "intents/MeetingNotesSearch.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSet>
#include <stdexcept>

#include "intents/AccountScope.h"
#include "intents/IntentsLog.h"
#include "service/APIClient.h"
#include "service/MeetingRecords.h"

namespace {

// The answer of "/v1/search": meetings that match as a whole, and the
// meetings of matching passages. Only the ids are read.
struct SearchResults
{
    static QJsonArray arrayOf(const JsonReader &r, const char *key)
    {
        // A missing key yields an undefined value, which is not an array either, so it fails in
        // the same way as a wrong type.
        const QJsonValue value = r.object().value(QLatin1StringView(key));
        if (!value.isArray())
            throw DecodeError(QString::fromLatin1(key), QStringLiteral("not an array"),
                              QStringLiteral("MeetingNotesSearch.Results"));
        return value.toArray();
    }

    QStringList meetings;
    QStringList passages;

    static SearchResults fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        const JsonReader r(json, "MeetingNotesSearch.Results", dates);
        SearchResults results;
        for (const QJsonValue &meeting : arrayOf(r, "meetings"))
            results.meetings.append(JsonReader(meeting, "MeetingNotesSearch.Results.Meeting", dates).string("id"));
        for (const QJsonValue &passage : arrayOf(r, "passages"))
            results.passages.append(
                JsonReader(passage, "MeetingNotesSearch.Results.Passage", dates).string("meetingId"));
        return results;
    }
};

// A row of the meeting list, of which only the id is read, so that a row
// this build cannot read in full still names its meeting.
struct MeetingRef
{
    QString id;

    static MeetingRef fromJson(const QJsonValue &json, DateForm dates = DateForm::Service)
    {
        return {JsonReader(json, "MeetingSummary", dates).string("id")};
    }
};

Endpoint get(QString path, QList<QPair<QString, QString>> query = {})
{
    Endpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.query = std::move(query);
    return endpoint;
}

// (Built outside the coroutines: g++ 12 mishandles a braced list in one.)
Endpoint searchEndpoint(const QString &text)
{
    return get(QStringLiteral("/v1/search"), {{QStringLiteral("q"), text}});
}

Endpoint latestMeetingsEndpoint()
{
    // The limit equals the number of notes a search returns, so no rows are fetched that would be
    // thrown away.
    return get(QStringLiteral("/v1/meetings"),
               {{QStringLiteral("limit"), QString::number(MeetingNotesSearch::maxResults)}});
}

// None for an id no address can carry as one segment: it names no meeting.
std::optional<QString> meetingPathOf(const QString &meetingId)
{
    // An id that cannot form a path segment is reported by an exception; turning it into none lets
    // the caller skip that meeting and go on with the rest.
    try {
        return Endpoint::pathWith({u"v1", u"meetings", meetingId});
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

std::optional<QString> reportPathOf(const QString &meetingPath, const QString &reportId)
{
    try {
        // The report's segments are appended to the meeting's finished path, so report r1 of
        // meeting m1 is addressed beneath m1.
        return meetingPath + Endpoint::pathWith({u"reports", reportId});
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

// Deleted, or no longer shared with the user.
bool isGone(const APIError &error)
{
    return error.status() == 403 || error.status() == 404;
}

// The record at the path; none when it is deleted, no longer shared (403,
// 404) or cannot be read, so that one meeting never fails a whole search.
// Any other failure is passed on.
template<typename T> QCoro::Task<std::optional<T>> readUnlessGone(APIClient &api, QString path)
{
    // A record that is gone is skipped silently and an unreadable one is logged. The bare throw
    // passes on the original exception, so a status such as 500 still ends the whole search.
    try {
        co_return co_await api.request<T>(get(path));
    } catch (const APIError &error) {
        if (!isGone(error))
            throw;
    } catch (const DecodeError &error) {
        qCWarning(lcNotes) << "left out a meeting whose answer cannot be read:" << error.what();
    }
    co_return std::nullopt;
}

}

MeetingNotesSearch::MeetingNotesSearch(APIClient &api) : m_api(api) {}

std::optional<QString> MeetingNotesSearch::parseIdentifier(const QString &identifier, const QString &accountId)
{
    return ownScopedId(identifier, accountId);
}

QString MeetingNotesSearch::joinContent(const QList<std::pair<QString, QString>> &reports, const QStringList &segments)
{
    // A report "Summary" with content "Done" and the segments "Hi" and "Bye" give
    // "Summary\nDone\n\nHi\nBye". With neither reports nor segments the result is empty.
    QStringList parts;
    for (const auto &[title, content] : reports)
        parts.append(title + u'\n' + content);
    if (!segments.isEmpty())
        parts.append(segments.join(u'\n'));
    return parts.join(QStringLiteral("\n\n"));
}

QCoro::Task<QList<MeetingNote>> MeetingNotesSearch::search(QString text)
{
    // Length is measured after trimming and before the account is confirmed: 200 characters with
    // spaces around them pass, and 201 fail without a request being sent.
    const QString trimmed = text.trimmed();
    if (trimmed.size() > maxQueryLength)
        throw Failure(Failure::Kind::queryTooLong);

    const AccountScope account = co_await AccountScope::confirm(m_api);
    QStringList ids;
    account.ensureUnchanged();
    if (!trimmed.isEmpty()) {
        const SearchResults found = co_await m_api.request<SearchResults>(searchEndpoint(trimmed));
        // Several passages can belong to one meeting, and that meeting may also match as a whole.
        // Meetings a, b and passages b, c, c give a, b, c.
        for (const QString &id : found.meetings + found.passages) {
            if (!ids.contains(id))
                ids.append(id);
        }
    } else {
        const Paginated<MeetingRef> page = co_await m_api.request<Paginated<MeetingRef>>(latestMeetingsEndpoint());
        for (const MeetingRef &row : page.items)
            ids.append(row.id);
    }
    // The ids are cut to five before any meeting is read, and one that is then left out is not
    // replaced: with seven found and one of the first five gone, four notes come back.
    co_return co_await details(ids.mid(0, maxResults), account);
}

QCoro::Task<QList<MeetingNote>> MeetingNotesSearch::notes(QStringList identifiers)
{
    // An empty list is answered without confirming the account.
    if (identifiers.isEmpty())
        co_return {};
    // The list is counted as given, before duplicates and foreign identifiers are dropped, so 21
    // copies of one identifier fail.
    if (identifiers.size() > maxIdentifiers)
        throw Failure(Failure::Kind::tooManyIds, QString::number(maxIdentifiers));

    const AccountScope account = co_await AccountScope::confirm(m_api);
    QStringList ids;
    for (const QString &identifier : identifiers) {
        // Parsing needs the confirmed user's id, since an identifier is only accepted for the
        // account it names.
        const std::optional<QString> id = parseIdentifier(identifier, account.userId());
        if (id && !ids.contains(*id))
            ids.append(*id);
    }
    co_return co_await details(ids, account);
}

QCoro::Task<QList<MeetingNote>> MeetingNotesSearch::details(QStringList meetingIds, const AccountScope &account)
{
    QList<MeetingNote> notes;
    for (const QString &id : meetingIds) {
        // The account can change while the previous read is suspended, so it is checked in each
        // round and not just once before the loop.
        account.ensureUnchanged();
        if (std::optional<MeetingNote> note = co_await readMeeting(id, account))
            notes.append(std::move(*note));
    }
    // Covers a change during the last read, which no further round would notice.
    account.ensureUnchanged();
    co_return notes;
}

QCoro::Task<std::optional<MeetingNote>> MeetingNotesSearch::readMeeting(QString meetingId, const AccountScope &account)
{
    const std::optional<QString> meetingPath = meetingPathOf(meetingId);
    if (!meetingPath)
        co_return std::nullopt;
    const std::optional<MeetingDetail> meeting = co_await readUnlessGone<MeetingDetail>(m_api, *meetingPath);
    if (!meeting)
        co_return std::nullopt;

    QList<std::pair<QString, QString>> reports;
    // Reports that are not ready are skipped without a request and do not keep the meeting from
    // being returned.
    for (const ReportSummary &summary : meeting->reports) {
        if (summary.status != ReportStatus::Ready)
            continue;
        account.ensureUnchanged();
        const std::optional<QString> reportPath = reportPathOf(*meetingPath, summary.id);
        if (!reportPath)
            co_return std::nullopt;
        // A report that is gone or unreadable takes its whole meeting with it.
        const std::optional<Report> report = co_await readUnlessGone<Report>(m_api, *reportPath);
        if (!report)
            co_return std::nullopt;
        // The status is tested again because the report was fetched after its summary and may
        // differ by now. An empty report is merely omitted, unlike an unreadable one.
        if (report->status == ReportStatus::Ready && !report->content.isEmpty())
            reports.append({report->title, report->content});
    }

    QStringList segments;
    for (const Segment &segment : meeting->segments)
        segments.append(segment.text);
    // The id is the one asked for, not one from the answer, so the identifier built from this note
    // matches the one that was resolved.
    co_return MeetingNote{account.userId(), meetingId, meeting->title, meeting->recordedAt.value_or(meeting->createdAt),
                          joinContent(reports, segments)};
}
