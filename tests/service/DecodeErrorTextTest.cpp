#include "RecordFixtures.h"

#include "service/L10n.h"

namespace {

TEST(DecodeErrorText, IsTranslatedForTheUser)
{
    L10n::shared()->setPreference(u"nl"_s);
    const DecodeError e(u"id"_s, u"missing"_s, u"User"_s);
    EXPECT_EQ(e.localizedDescription(), u"De dienst stuurde een antwoord dat niet gelezen kon worden."_s);
    EXPECT_EQ(e.message(), u"User: id: missing"_s);
    L10n::shared()->setPreference(u"en"_s);
    EXPECT_EQ(e.localizedDescription(), u"The service sent an answer that couldn't be read."_s);
}

} // namespace
