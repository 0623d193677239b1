/*
 * Checks the wording helpers of the settings in three steps: which plural category a count falls
 * into, how a counted message is translated and filled, and whether a failure is worded as it is
 * elsewhere. The first test passes its language codes explicitly. The other two switch the shared
 * language preference, so they set it before comparing and put English back at the end.
 */
#include <gtest/gtest.h>

#include "accounts/ActionError.h"
#include "app/RecordErrorText.h"
#include "service/APIError.h"
#include "service/ErrorText.h"
#include "service/L10n.h"
#include "service/TransportError.h"
#include "ui/SettingsTexts.h"

TEST(SettingsTexts, PluralCategoriesFollowEachLanguage)
{
    // The counts sit where the rules change. French counts 0 as "one". 22 is "few" in Polish but
    // "other" in Czech, and Polish 12 is "many" although it ends in 2. In Romanian 19 is still
    // "few", 20 is "other", and 101 is "few" again because its last two digits are 01.
    const struct
    {
        const char *code;
        QList<std::pair<qint64, const char *>> counts;
    } cases[] = {
        {"en", {{1, "one"}, {0, "other"}, {7, "other"}}},
        {"fr", {{0, "one"}, {1, "one"}, {2, "other"}}},
        {"cs", {{1, "one"}, {3, "few"}, {5, "other"}, {22, "other"}}},
        {"pl", {{1, "one"}, {3, "few"}, {12, "many"}, {22, "few"}, {90, "many"}}},
        {"ro", {{1, "one"}, {0, "few"}, {19, "few"}, {20, "other"}, {101, "few"}}},
    };
    for (const auto &c : cases) {
        for (const auto &[n, category] : c.counts)
            EXPECT_EQ(SettingsTexts::pluralCategory(QString::fromLatin1(c.code), n), QString::fromLatin1(category))
                << c.code << " " << n;
    }
}

TEST(SettingsTexts, CountedTextsPickTheFormOfTheLanguage)
{
    // The English message also serves for the other languages: the Polish results below come from
    // this same text.
    const QString message = QStringLiteral("{0, plural, one {Delete after # day} other {Delete after # days}}");
    L10n::shared()->setPreference(QStringLiteral("en"));
    EXPECT_EQ(SettingsTexts::counted(message, 1), QStringLiteral("Delete after 1 day"));
    EXPECT_EQ(SettingsTexts::counted(message, 7), QStringLiteral("Delete after 7 days"));
    L10n::shared()->setPreference(QStringLiteral("pl"));
    // 3 is "few" in Polish, a form the English message doesn't have, so the wording has to come
    // from the translation's own forms.
    EXPECT_EQ(SettingsTexts::counted(message, 3), QStringLiteral("Usuń po 3 dniach"));
    EXPECT_EQ(SettingsTexts::counted(message, 1), QStringLiteral("Usuń po 1 dniu"));

    // An apostrophe in a message is text, in English as in a translation.
    const QString note =
        QStringLiteral("{0, plural, one {%1 keeps members' audio for at most # day. You can't choose a "
                       "longer term.} other {%1 keeps members' audio for at most # days. You can't "
                       "choose a longer term.}}");
    L10n::shared()->setPreference(QStringLiteral("en"));
    // Only # is replaced by the count; %1 is still there afterwards, and arg() fills in the name.
    EXPECT_EQ(SettingsTexts::counted(note, 30).arg(QStringLiteral("Acme")),
              QStringLiteral("Acme keeps members' audio for at most 30 days. You can't choose a longer term."));
    L10n::shared()->setPreference(QStringLiteral("fr"));
    EXPECT_EQ(SettingsTexts::counted(note, 1).arg(QStringLiteral("Acme")),
              QStringLiteral("Acme conserve l'audio de ses membres 1 jour au maximum. Vous ne pouvez pas choisir une "
                             "durée plus longue."));
    // The preference is shared by the whole process and would carry over into later tests. The
    // checks above don't abort on failure, so this line is still reached.
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// The same failure reads the same in every window: the account views, the
// recording's start, the settings and the uploads list all word it alike. A
// cancellation is where the settings differ: they show nothing for it.
TEST(SettingsTexts, AFailureReadsTheSameInEveryWindow)
{
    L10n::shared()->setPreference(QStringLiteral("fr"));
    using Kind = TransportError::Kind;
    // Covers transport failures, a service error that brings its own message, and an exception of
    // no known kind.
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(TransportError(Kind::connectionLost)),
        std::make_exception_ptr(TransportError(Kind::cannotConnect)),
        std::make_exception_ptr(TransportError(Kind::timedOut)),
        std::make_exception_ptr(TransportError(Kind::proxyAuthenticationRequired)),
        std::make_exception_ptr(APIError(403, QStringLiteral("forbidden"), QStringLiteral("Accès refusé."))),
        std::make_exception_ptr(std::runtime_error("unexpected")),
    };
    for (const auto &failure : failures) {
        // Serves as the reference for the other three, so the loop proves that they agree, not
        // what the words are.
        const QString text = errorText(failure);
        EXPECT_EQ(actionErrorText(failure), text);
        EXPECT_EQ(recordErrorText(failure), text);
        EXPECT_EQ(SettingsTexts::errorDescription(failure), text);
    }
    // Kept out of the list above because the expected text here is empty. QString() compares equal
    // to an empty string as well as to a null one.
    EXPECT_EQ(SettingsTexts::errorDescription(std::make_exception_ptr(CancellationError())), QString());
    L10n::shared()->setPreference(QStringLiteral("en"));
}
