// Every record the service sends, decoded from the same bytes: a decoder
// either gives a record or throws DecodeError, nothing else.
#include "FuzzMain.h"
#include "service/AccountRecords.h"
#include "service/ActionItemRecords.h"
#include "service/CalendarRecords.h"
#include "service/MeetingRecords.h"
#include "service/Paginated.h"
#include "service/ServiceJson.h"

namespace {

// One decoder's attempt at the input. The record is thrown away, because only the way out counts:
// DecodeError is the expected refusal and is swallowed, while an exception of another type leaves
// the target uncaught and ends the run.
template<typename T> void decode(const QByteArray &bytes, DateForm form = DateForm::Service)
{
    try {
        (void)decodeJson<T>(bytes, form);
    } catch (const DecodeError &) {}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureFuzzApplication();
    const QByteArray bytes = fuzzBytes(data, size);
    decode<User>(bytes);
    // User and CalendarEvent are decoded a second time with DateForm::Stored, so the same bytes
    // meet both ways of reading a date.
    decode<User>(bytes, DateForm::Stored);
    decode<AuthResponse>(bytes);
    decode<AuthProviders>(bytes);
    decode<EmailCodeAnswer>(bytes);
    decode<UserSettings>(bytes);
    decode<AudioRetentionChoice>(bytes);
    decode<CalendarConnection>(bytes);
    decode<CalendarEvent>(bytes);
    decode<CalendarEvent>(bytes, DateForm::Stored);
    decode<MeetingSummary>(bytes);
    decode<MeetingDetail>(bytes);
    decode<Paginated<ActionItem>>(bytes);
    return 0;
}
