/*
 * Measures the quiet since the window opened or speech was last heard, whichever is later, and
 * turns its length into a reason.
 */
#include "recording/StillInMeetingCheck.h"

#include <QMetaEnum>

#include "platform/UserPresence.h"

StillInMeetingCheck::StillInMeetingCheck(UserPresence &presence) : m_presence(presence) {}

std::optional<StillInMeetingCheck::Reason> StillInMeetingCheck::evaluate(std::optional<Instant> lastSpeechAt,
                                                                         bool speechDetectionWorks, Instant now)
{
    if (!since)
        since = now;
    if (!speechDetectionWorks)
        return std::nullopt;
    const Instant reference = lastSpeechAt ? std::max(*since, *lastSpeechAt) : *since;
    const auto quiet = now - reference;
    if (quiet >= quietLimit)
        return Reason::noSpeech;
    // With the window opened at 0 s and speech last heard at 100 s, an away user gives a reason
    // from 400 s on; from 700 s noSpeech applies, present or not.
    if (quiet >= quietWhileAway && m_presence.userIsAway(awayIdleSeconds))
        return Reason::away;
    return std::nullopt;
}

QString StillInMeetingCheck::rawValue(Reason reason)
{
    return QString::fromLatin1(QMetaEnum::fromType<Reason>().valueToKey(int(reason)));
}
