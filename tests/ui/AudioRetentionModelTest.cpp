/*
 * Drives AudioRetentionModel through a signed-in client and checks both what it shows and what
 * reaches the service. Each test sets the service's state or faults first, then loads, then saves,
 * because the model judges a choice by what the last load told it. Saves run in the background:
 * checks right after save() see the provisional state, checks after waitForSave() the settled one.
 * The recorded PATCH bodies and GET counts show which choices were really sent.
 */
#include <QJsonDocument>
#include <QSignalSpy>

#include "SettingsFixture.h"
#include "ui/AudioRetentionModel.h"

namespace {

class AudioRetention : public SettingsServiceTest
{
protected:
    void SetUp() override
    {
        SettingsServiceTest::SetUp();
        signInClient(QStringLiteral("u1"));
        retention = std::make_unique<AudioRetentionModel>(client.get());
    }

    void loadAda()
    {
        ASSERT_TRUE(awaitTask(retention->load(QStringLiteral("u1"))).ok());
        ASSERT_TRUE(retention->isShown()) << retention->loadError().toStdString();
    }

    // Bodies are parsed and written compact again, so tests can compare them as exact strings
    // whatever spacing was sent.
    QList<QByteArray> patches() const
    {
        QList<QByteArray> bodies;
        for (const auto &request : standin.requests("PATCH", QStringLiteral("/v1/settings")))
            bodies.append(QJsonDocument::fromJson(request.body).toJson(QJsonDocument::Compact));
        return bodies;
    }

    // Keeps the event loop turning while the save is under way, so its reply can be handled.
    void waitForSave() { QTRY_VERIFY(!retention->isSaving()); }

    std::unique_ptr<AudioRetentionModel> retention;
};

}

TEST_F(AudioRetention, ChangesArePatchedShownAtOnceAndConfirmedByALoad)
{
    settings().retention.insert(QStringLiteral("u1"), 30);
    loadAda();
    EXPECT_EQ(retention->effectiveDays(), 30);

    // Choosing what already applies sends nothing.
    retention->save(30, false);
    EXPECT_FALSE(retention->isSaving());

    retention->save(7, false);
    EXPECT_EQ(retention->effectiveDays(), 7) << "the picker shows the new period at once";
    EXPECT_TRUE(retention->isSaving());
    retention->save(90, false); // ignored while saving
    waitForSave();
    EXPECT_EQ(retention->effectiveDays(), 7);
    EXPECT_EQ(retention->choice()->own, 7);

    // No period goes out as an explicit JSON null and reads back as keepAlways.
    retention->save(std::nullopt, false);
    waitForSave();
    EXPECT_EQ(retention->effectiveDays(), AudioRetentionModel::keepAlways);
    EXPECT_EQ(patches(), (QList<QByteArray>{R"({"audioRetentionDays":7})", R"({"audioRetentionDays":null})"}));
    // One load from loadAda and one after each of the two saves sent; the repeated 30 and the
    // ignored 90 add none.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/audio-retention")), 3) << "a fresh load after each save";
}

TEST_F(AudioRetention, AnOrganisationMaximumDisablesLongerPeriods)
{
    // Ada has no period of her own here, so the 30 comes from the maximum alone.
    settings().maximumDays = 30;
    loadAda();
    EXPECT_EQ(retention->effectiveDays(), 30) << "the service applies the maximum";
    EXPECT_EQ(retention->organizationName(), QStringLiteral("Example Org"));
    // The maximum itself is allowed: 30 passes, 90 does not, and no period at all counts as longer
    // than 30 days.
    const QList<std::pair<std::optional<qint64>, bool>> rows{
        {std::nullopt, false}, {90, false}, {30, true}, {7, true}, {0, true}};
    for (const auto &[days, allowed] : rows)
        EXPECT_EQ(retention->allows(days), allowed) << (days ? *days : -1);

    // Neither choice is allowed, so neither starts a save; the single PATCH below is the one for
    // 0.
    retention->save(std::nullopt, false);
    retention->save(90, false);
    EXPECT_FALSE(retention->isSaving());
    retention->save(0, false);
    waitForSave();
    EXPECT_EQ(patches(), QList<QByteArray>{R"({"audioRetentionDays":0})"});

    // A maximum of 0 is a real limit, not the absence of one: 7 is refused and 0 remains.
    settings().maximumDays = 0;
    loadAda();
    EXPECT_FALSE(retention->allows(7));
    EXPECT_TRUE(retention->allows(0));
}

TEST_F(AudioRetention, DeletingAudioWaitsForConfirmation)
{
    // Keyed by the period in days: choosing 7 would cost 12 meetings their audio, choosing 30
    // none.
    settings().wouldDeleteMeetings.insert(7, 12);
    settings().wouldDeleteMeetings.insert(30, 0);
    loadAda();

    retention->save(7, false);
    EXPECT_TRUE(retention->isConfirmationPending());
    EXPECT_EQ(retention->confirmingDays(), 7);
    EXPECT_EQ(retention->confirmingMeetings(), 12);
    EXPECT_EQ(retention->effectiveDays(), AudioRetentionModel::keepAlways) << "the old period stays selected";
    retention->dismissConfirmation();
    EXPECT_TRUE(patches().isEmpty());

    // A dismissed choice can be made again. The final list holds 7 once, so the dismissed attempt
    // sent nothing.
    retention->save(7, false);
    retention->confirm();
    EXPECT_FALSE(retention->isConfirmationPending());
    waitForSave();
    EXPECT_EQ(retention->effectiveDays(), 7);

    // No meetings to lose: no question.
    retention->save(30, false);
    EXPECT_FALSE(retention->isConfirmationPending());
    waitForSave();
    EXPECT_EQ(patches(), (QList<QByteArray>{R"({"audioRetentionDays":7})", R"({"audioRetentionDays":30})"}));
}

TEST_F(AudioRetention, ARefusedChangeRestoresThePeriodAndShowsTheServiceMessage)
{
    settings().retention.insert(QStringLiteral("u1"), 90);
    loadAda();
    standin.addFault(StandinFault::failWith("PATCH", QStringLiteral("/v1/settings"), 403, QStringLiteral("org_policy"),
                                            QStringLiteral("Your organisation sets this.")));
    // Attached after the load, so the two signals counted are the error appearing and the error
    // being dismissed.
    QSignalSpy errors(retention.get(), &AudioRetentionModel::errorChanged);
    retention->save(30, false);
    waitForSave();
    EXPECT_EQ(retention->effectiveDays(), 90);
    EXPECT_EQ(retention->errorText(), QStringLiteral("Your organisation sets this."));
    retention->dismissError();
    EXPECT_EQ(retention->errorText(), QString());
    EXPECT_EQ(errors.count(), 2);
}

// The change was made for Ada; Bob signs in while it is under way and the
// session change makes it fail. Bob never sees Ada's period or her error.
TEST_F(AudioRetention, AFailedChangeIsNotRestoredIntoAnotherAccount)
{
    // Distinct periods tell the outcomes apart: 30 is what undoing Ada's change would bring back,
    // 7 is her new choice, 90 is Bob's.
    settings().retention.insert(QStringLiteral("u1"), 30);
    settings().retention.insert(QStringLiteral("u2"), 90);
    loadAda();
    standin.addFault(StandinFault::slow("PATCH", QStringLiteral("/v1/settings"), std::chrono::milliseconds(400)));
    // Records every announced value, since a 30 shown briefly and then replaced would escape the
    // checks at the end.
    QList<int> shown;
    QObject::connect(retention.get(), &AudioRetentionModel::choiceChanged,
                     [&] { shown.append(retention->effectiveDays()); });

    // Not awaited: the delayed PATCH has to be still open when Bob signs in.
    retention->save(7, false);
    signInClient(QStringLiteral("u2"));
    ASSERT_TRUE(awaitTask(retention->load(QStringLiteral("u2"))).ok());
    EXPECT_EQ(retention->effectiveDays(), 90);
    // A rollback would come as the save ends, so the last checks wait for that.
    waitForSave();

    EXPECT_EQ(retention->effectiveDays(), 90);
    EXPECT_EQ(retention->errorText(), QString());
    EXPECT_FALSE(shown.contains(30)) << "Ada's period reached Bob's screen";
}

TEST_F(AudioRetention, LoadsFollowTheAccountAndARefusalSaysSo)
{
    loadAda();
    // Nobody active: hidden.
    ASSERT_TRUE(awaitTask(retention->load(std::nullopt)).ok());
    EXPECT_FALSE(retention->isShown());
    // Still the one GET from loadAda: a load for nobody asks the service nothing.
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/audio-retention")), 1);

    // An answer that arrives after the account changed is dropped.
    standin.addFault(StandinFault::slow("GET", QStringLiteral("/v1/audio-retention"), std::chrono::milliseconds(300)));
    // Held back until the second load has switched to nobody. It still ends ok, but its answer
    // does not bring the setting back on screen.
    auto late = retention->load(QStringLiteral("u1"));
    retention->load(std::nullopt);
    ASSERT_TRUE(awaitTask(std::move(late)).ok());
    EXPECT_FALSE(retention->isShown());

    standin.addFault(StandinFault::failWith("GET", QStringLiteral("/v1/audio-retention"), 403,
                                            QStringLiteral("forbidden"),
                                            QStringLiteral("Not available for your plan.")));
    // A refused load ends ok as a task; the refusal is reported through loadError.
    ASSERT_TRUE(awaitTask(retention->load(QStringLiteral("u1"))).ok());
    EXPECT_FALSE(retention->isShown());
    EXPECT_EQ(retention->loadError(), QStringLiteral("Not available for your plan."));
    // The fault served one request, so this load succeeds and clears the old message.
    ASSERT_TRUE(awaitTask(retention->load(QStringLiteral("u1"))).ok());
    EXPECT_TRUE(retention->isShown());
    EXPECT_EQ(retention->loadError(), QString());
}
