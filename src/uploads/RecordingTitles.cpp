#include "uploads/RecordingTitles.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>

namespace RecordingTitles {

QString eventTitle(const QString &title)
{
    constexpr qsizetype limit = 200;
    if (title.size() <= limit)
        return title;
    // Cut at the last character boundary that keeps the title within the limit, so
    // no emoji or combined letter is split in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    finder.setPosition(limit);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return title.left(std::max<qsizetype>(finder.position(), 0));
}

QString recordedAtString(const QDateTime &createdAt, const QDateTime &now)
{
    const QDateTime time = createdAt.isValid() && createdAt < now ? createdAt : now;
    return time.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

}

#include "service/Formatting.h"
#include "uploads/UploadTexts.h"

QString RecordingTitles::defaultMeetingTitle(const QDateTime &now)
{
    return UploadTexts::meetingTitle(dateText(now, DateStyle::Abbreviated, TimeStyle::Shortened));
}
