#include "RecordFixtures.h"

#include "service/AccountRecords.h"

namespace {

const char *const minimalUser = R"({"id":"u1","email":"a@example.com","displayName":"Ann"})";

TEST(UserRecord, FallbacksForAccessAndTerms)
{
    struct Case
    {
        const char *name;
        QJsonObject json;
        User::Access access;
        bool termsAccepted;
    };
    const QJsonObject base = obj(minimalUser);
    const Case cases[] = {
        {"only required keys", base, User::Access::Approved, true},
        {"access null", with(base, "access", QJsonValue::Null), User::Access::Approved, true},
        {"access denied", with(base, "access", u"denied"_s), User::Access::Denied, true},
        {"access requested", with(base, "access", u"requested"_s), User::Access::Requested, true},
        {"access unknown", with(base, "access", u"waitlisted"_s), User::Access::New, true},
        {"access case differs", with(base, "access", u"Approved"_s), User::Access::New, true},
        {"terms false", with(base, "termsAccepted", false), User::Access::Approved, false},
        {"terms null", with(base, "termsAccepted", QJsonValue::Null), User::Access::Approved, true},
    };
    for (const auto &c : cases) {
        const User u = User::fromJson(c.json);
        EXPECT_EQ(u.access, c.access) << c.name;
        EXPECT_EQ(u.termsAccepted, c.termsAccepted) << c.name;
        EXPECT_FALSE(u.username.has_value()) << c.name;
    }
}

TEST(UserRecord, MalformedAnswersFail)
{
    const QJsonObject base = obj(minimalUser);
    const QJsonObject cases[] = {
        without(base, "email"),    with(base, "displayName", QJsonValue::Null),
        with(base, "access", 3),   with(base, "termsAccepted", u"yes"_s),
        with(base, "username", 7),
    };
    for (const auto &json : cases)
        EXPECT_FALSE(decodeFailure([&] { User::fromJson(json); }).isEmpty()) << QJsonDocument(json).toJson().data();
}

TEST(UserRecord, CachedCopyRoundTrips)
{
    User withName{u"u1"_s, u"a@example.com"_s, u"ann"_s, u"Ann"_s, User::Access::Requested, false};
    User withoutName = withName;
    withoutName.username.reset();
    withoutName.access = User::Access::New;

    for (const User &u : {withName, withoutName})
        EXPECT_EQ(User::fromJson(u.toJson()), u);
    EXPECT_FALSE(withoutName.toJson().contains(u"username"_s));
    EXPECT_EQ(withName.toJson().value(u"access"_s).toString(), u"requested"_s);
}

TEST(AuthResponseRecord, ExpiryIsRequiredRefreshTokenIsNot)
{
    const QJsonObject base{{u"user"_s, obj(minimalUser)},
                           {u"accessToken"_s, u"at"_s},
                           {u"accessTokenExpiresAt"_s, u"2025-03-05T10:00:00.250Z"_s}};
    const AuthResponse a = AuthResponse::fromJson(base);
    EXPECT_EQ(a.user.id, u"u1"_s);
    EXPECT_FALSE(a.refreshToken.has_value());
    EXPECT_EQ(a.accessTokenExpiresAt, utc("2025-03-05T10:00:00.250Z"));
    EXPECT_EQ(AuthResponse::fromJson(with(base, "refreshToken", u"rt"_s)).refreshToken, u"rt"_s);
    EXPECT_EQ(
        AuthResponse::fromJson(with(base, "accessTokenExpiresAt", u"2025-03-05T10:00:00Z"_s)).accessTokenExpiresAt,
        utc("2025-03-05T10:00:00Z"));

    EXPECT_EQ(decodeFailure([&] { AuthResponse::fromJson(without(base, "accessTokenExpiresAt")); }),
              u"AuthResponse: accessTokenExpiresAt: missing"_s);
    EXPECT_EQ(decodeFailure([&] { AuthResponse::fromJson(with(base, "accessTokenExpiresAt", u"2025-03-05"_s)); }),
              u"AuthResponse: accessTokenExpiresAt: Invalid date 2025-03-05"_s);
    EXPECT_EQ(decodeFailure([&] { AuthResponse::fromJson(with(base, "user", obj(R"({"id":"u1"})"))); }),
              u"AuthResponse: user.email: missing"_s);
}

TEST(AuthProvidersRecord, OptionalFlagsAndSsoOrder)
{
    struct Case
    {
        const char *json;
        QList<SSOProvider> sso;
        bool email;
    };
    const Case cases[] = {
        {R"({"password":true,"microsoft":false})", {}, false},
        {R"({"password":false,"microsoft":true,"apple":true})", {SSOProvider::Microsoft, SSOProvider::Apple}, false},
        {R"({"password":true,"microsoft":true,"google":true,"apple":true,"email":true})",
         {SSOProvider::Microsoft, SSOProvider::Google, SSOProvider::Apple},
         true},
        {R"({"password":true,"microsoft":false,"google":null,"email":null})", {}, false},
    };
    for (const auto &c : cases) {
        const AuthProviders p = AuthProviders::fromJson(val(c.json));
        EXPECT_EQ(p.ssoProviders(), c.sso) << c.json;
        EXPECT_EQ(p.email, c.email) << c.json;
    }
    EXPECT_FALSE(decodeFailure([] { AuthProviders::fromJson(val(R"({"password":true})")); }).isEmpty());
    EXPECT_EQ(enumName(SSOProvider::Google), u"google"_s);
    EXPECT_EQ(enumFromName<SSOProvider>(u"apple"), SSOProvider::Apple);
    EXPECT_FALSE(enumFromName<SSOProvider>(u"Apple").has_value());
}

TEST(EmailCodeAnswerRecord, NameRequiredWinsOverASignIn)
{
    const QJsonObject signIn{{u"user"_s, obj(minimalUser)},
                             {u"accessToken"_s, u"at"_s},
                             {u"accessTokenExpiresAt"_s, u"2025-03-05T10:00:00Z"_s}};
    EXPECT_TRUE(EmailCodeAnswer::fromJson(with(signIn, "nameRequired", true)).nameRequired());
    EXPECT_TRUE(EmailCodeAnswer::fromJson(obj(R"({"nameRequired":true})")).nameRequired());

    const EmailCodeAnswer signedIn = EmailCodeAnswer::fromJson(signIn);
    ASSERT_TRUE(signedIn.signedIn.has_value());
    EXPECT_EQ(signedIn.signedIn->accessToken, u"at"_s);
    EXPECT_FALSE(EmailCodeAnswer::fromJson(with(signIn, "nameRequired", false)).nameRequired());

    EXPECT_FALSE(decodeFailure([] { EmailCodeAnswer::fromJson(obj(R"({"nameRequired":false})")); }).isEmpty());
    EXPECT_FALSE(decodeFailure([] { EmailCodeAnswer::fromJson(obj(R"({"nameRequired":"yes"})")); }).isEmpty());

    const EmailCodeSent sent = EmailCodeSent::fromJson(obj(R"({"resendAfterSeconds":30,"expiresInSeconds":600})"));
    EXPECT_EQ(sent.resendAfterSeconds, 30);
    EXPECT_EQ(sent.expiresInSeconds, 600);
}

TEST(SettingsRecords, SettingsAllowanceAndRetention)
{
    const UserSettings empty = UserSettings::fromJson(obj("{}"));
    EXPECT_FALSE(empty.uiLanguage || empty.mobileTourSeen || empty.autoTitle || empty.autoSpeakerSuggestions
                 || empty.autoActionItems || empty.autoTagSuggestions || empty.emailOnShare);
    const UserSettings s = UserSettings::fromJson(obj(R"({"uiLanguage":"de","autoTitle":false,"x":1})"));
    EXPECT_EQ(s.uiLanguage, u"de"_s);
    EXPECT_EQ(s.autoTitle, false);
    EXPECT_FALSE(decodeFailure([] { UserSettings::fromJson(obj(R"({"uiLanguage":5})")); }).isEmpty());

    const AudioAllowance a =
        AudioAllowance::fromJson(obj(R"({"usedMs":10,"limitMs":20,"summary":"10 of 20","detail":"d"})"));
    EXPECT_EQ(a.limitMs, 20);
    EXPECT_FALSE(
        decodeFailure([] { AudioAllowance::fromJson(obj(R"({"usedMs":10,"limitMs":20,"summary":"s"})")); }).isEmpty());

    const AudioRetentionChoice r = AudioRetentionChoice::fromJson(
        obj(R"({"own":30,"maximum":{"organizationName":"Org","days":90},"wouldDelete":[{"days":7,"meetings":4}]})"));
    EXPECT_EQ(r.own, 30);
    ASSERT_TRUE(r.maximum.has_value());
    EXPECT_EQ(r.maximum->organizationName, u"Org"_s);
    EXPECT_FALSE(r.effective.has_value());
    ASSERT_EQ(r.wouldDelete.size(), 1);
    EXPECT_EQ(r.wouldDelete[0].meetings, 4);

    const AudioRetentionChoice bare = AudioRetentionChoice::fromJson(obj(R"({"maximum":null,"wouldDelete":[]})"));
    EXPECT_FALSE(bare.maximum.has_value());
    EXPECT_TRUE(bare.wouldDelete.isEmpty());
    EXPECT_EQ(decodeFailure([] { AudioRetentionChoice::fromJson(obj(R"({"own":1})")); }),
              u"AudioRetentionChoice: wouldDelete: missing"_s);
    EXPECT_EQ(decodeFailure([] { AudioRetentionChoice::fromJson(obj(R"({"wouldDelete":[{"days":1}]})")); }),
              u"AudioRetentionChoice: wouldDelete[0].meetings: missing"_s);
}

TEST(OkAndPages, OkTakesAnythingPagesNeedItems)
{
    for (const char *json : {"{}", R"({"anything":[1]})", "[]", "null", "\"done\""})
        EXPECT_TRUE(decodeFailure([&] { decodeJson<Ok>(json); }).isEmpty()) << json;
    EXPECT_FALSE(decodeFailure([] { decodeJson<Ok>("not json"); }).isEmpty());

    using Page = Paginated<AudioRetentionChoice::WouldDelete>;
    const Page last = decodeJson<Page>(R"({"items":[{"days":1,"meetings":2}]})");
    EXPECT_EQ(last.items.size(), 1);
    EXPECT_FALSE(last.nextCursor.has_value());
    const Page empty = decodeJson<Page>(R"({"items":[],"nextCursor":"c2"})");
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_EQ(empty.nextCursor, u"c2"_s);
    EXPECT_EQ(decodeFailure([] { decodeJson<Page>(R"({"nextCursor":"c"})"); }), u"Paginated: items: missing"_s);
}

} // namespace
