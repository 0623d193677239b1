/*
 * Decodes the account's JSON records into plain structs, and writes the user back to JSON for the
 * local cache. Each fromJson wraps the value in a JsonReader and pulls the members out by name;
 * the optional readers leave room for a default or for an unset field. Where a member is missing,
 * the record decides what that means: some get a fixed default, others stay unset so that callers
 * can tell absent from false or zero.
 */
#include "service/AccountRecords.h"

User User::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "User", dates);
    User user;
    user.id = r.string("id");
    user.email = r.string("email");
    user.username = r.optionalString("username");
    user.displayName = r.string("displayName");
    // No admission state means the account is in; a state this build does not
    // know is treated as not yet admitted, never as a decoding failure.
    if (const auto access = r.optionalString("access"))
        user.access = enumFromName<Access>(*access).value_or(Access::New);
    // Only an explicit false marks the terms as open; a missing member must not send an existing
    // user back to them.
    user.termsAccepted = r.optionalBoolean("termsAccepted").value_or(true);
    return user;
}

QJsonObject User::toJson() const
{
    // access and termsAccepted are written even at their defaults, so reading the cache does not
    // depend on the fallbacks. A state that was unknown on reading has become New by now and is
    // stored as "new".
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("access"), enumName(access)},
        {QStringLiteral("termsAccepted"), termsAccepted},
    };
    putOptional(o, "username", username);
    return o;
}

AuthResponse AuthResponse::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AuthResponse", dates);
    // Filled by position, so the order here must follow the member order of AuthResponse.
    return {r.required<User>("user"), r.string("accessToken"), r.date("accessTokenExpiresAt"),
            r.optionalString("refreshToken")};
}

AuthProviders AuthProviders::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AuthProviders", dates);
    AuthProviders p;
    p.password = r.boolean("password");
    p.microsoft = r.boolean("microsoft");
    // These three may be missing from the answer, which reads as not offered; password and
    // microsoft are read without such a default.
    p.google = r.optionalBoolean("google").value_or(false);
    p.apple = r.optionalBoolean("apple").value_or(false);
    p.email = r.optionalBoolean("email").value_or(false);
    return p;
}

QList<SSOProvider> AuthProviders::ssoProviders() const
{
    // Only web sign-in providers are listed; password and email have their own flags and never
    // appear here. With google and apple set, the list is Google, Apple.
    QList<SSOProvider> list;
    if (microsoft)
        list.append(SSOProvider::Microsoft);
    if (google)
        list.append(SSOProvider::Google);
    if (apple)
        list.append(SSOProvider::Apple);
    return list;
}

EmailCodeSent EmailCodeSent::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "EmailCodeSent", dates);
    // Both members are integers, so swapping these two reads would still compile and would
    // exchange the waiting time with the lifetime.
    return {r.integer("resendAfterSeconds"), r.integer("expiresInSeconds")};
}

EmailCodeAnswer::Probe EmailCodeAnswer::Probe::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "EmailCodeAnswer", dates);
    // Reads just this one flag, so the same object can be probed before it is known whether it
    // holds a sign-in.
    return {r.optionalBoolean("nameRequired")};
}

EmailCodeAnswer EmailCodeAnswer::fromJson(const QJsonValue &json, DateForm dates)
{
    // nameRequired wins even when the object also carries a sign-in.
    if (Probe::fromJson(json, dates).nameRequired.value_or(false))
        return {};
    // Reached when the flag is false, null or missing. The object must then be a full
    // AuthResponse, and a decoding failure goes on to the caller instead of turning into "name
    // required".
    return {AuthResponse::fromJson(json, dates)};
}

UserSettings UserSettings::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "UserSettings", dates);
    UserSettings s;
    // Every setting stays optional: unset means the service sent no value, which differs from a
    // false the user chose.
    s.uiLanguage = r.optionalString("uiLanguage");
    s.mobileTourSeen = r.optionalBoolean("mobileTourSeen");
    s.autoTitle = r.optionalBoolean("autoTitle");
    s.autoSpeakerSuggestions = r.optionalBoolean("autoSpeakerSuggestions");
    s.autoActionItems = r.optionalBoolean("autoActionItems");
    s.autoTagSuggestions = r.optionalBoolean("autoTagSuggestions");
    s.emailOnShare = r.optionalBoolean("emailOnShare");
    return s;
}

AudioAllowance AudioAllowance::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AudioAllowance", dates);
    return {r.integer("usedMs"), r.integer("limitMs"), r.string("summary"), r.string("detail")};
}

AudioRetentionChoice::Maximum AudioRetentionChoice::Maximum::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AudioRetentionChoice.Maximum", dates);
    return {r.string("organizationName"), r.integer("days")};
}

AudioRetentionChoice::WouldDelete AudioRetentionChoice::WouldDelete::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AudioRetentionChoice.WouldDelete", dates);
    return {r.integer("days"), r.integer("meetings")};
}

AudioRetentionChoice AudioRetentionChoice::fromJson(const QJsonValue &json, DateForm dates)
{
    const JsonReader r(json, "AudioRetentionChoice", dates);
    AudioRetentionChoice c;
    // Unset and 0 are opposites here: unset keeps the audio as long as the meeting, 0 deletes it
    // after transcription. Never collapse them with value_or(0).
    c.own = r.optionalInteger("own");
    c.maximum = r.optional<Maximum>("maximum");
    c.effective = r.optionalInteger("effective");
    // Each entry pairs a retention in days with the number of meetings affected, so {days: 30,
    // meetings: 4} means choosing 30 days deletes the audio of four.
    c.wouldDelete = r.list<WouldDelete>("wouldDelete");
    return c;
}
