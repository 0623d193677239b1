#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "SettingsFixture.h"
#include "ui/FeedbackForm.h"
#include "ui/FeedbackModel.h"

namespace {

class Feedback : public SettingsServiceTest
{
protected:
    void SetUp() override
    {
        SettingsServiceTest::SetUp();
        signInClient(QStringLiteral("u1"));
        // A fatal failure here leaves SetUp and makes GoogleTest skip the test body, so no test
        // runs without its machine files.
        ASSERT_TRUE(dir.isValid());
        source = {.osReleasePath = write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"),
                  .productNamePath = write("product_name", "ThinkPad X1 Carbon Gen 11\n"),
                  .version = QStringLiteral("1.4.2"),
                  .build = QStringLiteral("318")};
    }

    // Returns the path with the directory included. The file is closed when it goes out of scope,
    // so the content is on disk before a model reads it. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Passes on source as it is at the time of the call, so a test that changes it must do so
    // first.
    std::unique_ptr<FeedbackModel> makeModel(std::optional<QString> meeting = std::nullopt)
    {
        auto model = std::make_unique<FeedbackModel>(client.get(), meeting);
        model->setClientSource(source);
        return model;
    }

    QTemporaryDir dir;
    FeedbackModel::ClientSource source;
};

// Lets a test compare the exact key set, so an extra key fails as well as a missing one. Expected
// lists must be in sorted order.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

}

TEST_F(Feedback, TheServiceReceivesTheTrimmedMessageWithWhatWasChosen)
{
    FeedbackModel::setLastErrorEventSource([] { return std::optional<QString>(QStringLiteral("9f3ab2c4d5e6")); });
    auto model = makeModel(QStringLiteral("meeting-7"));
    // Clearing the source before the send shows that the id expected in the body was taken before
    // this line. The setting is static, so this also keeps it from reaching later tests.
    FeedbackModel::setLastErrorEventSource({});
    model->setKind(FeedbackModel::Kind::idea);
    model->setMessage(QStringLiteral("  Please add a dark tray icon.\n"));
    model->setIncludeMeeting(true);
    model->setIncludeError(true);
    // A task that ends without a value counts as a failure here. Where a send should fail, the
    // default is true for the same reason.
    ASSERT_TRUE(awaitTask(model->send()).value.value_or(false));
    EXPECT_FALSE(model->hasFailed());
    EXPECT_EQ(model->message(), QStringLiteral("  Please add a dark tray icon.\n"))
        << "the editor keeps what was typed";

    ASSERT_EQ(feedback().received.size(), 1);
    const QJsonObject body = feedback().received[0].body;
    EXPECT_EQ(feedback().received[0].userId, QStringLiteral("u1"));
    EXPECT_EQ(body.value("kind").toString(), QStringLiteral("idea"));
    EXPECT_EQ(body.value("message").toString(), QStringLiteral("Please add a dark tray icon."));
    EXPECT_EQ(body.value("meetingId").toString(), QStringLiteral("meeting-7"));
    EXPECT_EQ(body.value("errorEventId").toString(), QStringLiteral("9f3ab2c4d5e6"));
    // The whole object is compared. The system is NAME plus VERSION_ID, and the device has lost
    // the newline that ends its file.
    EXPECT_EQ(body.value("client").toObject(), (QJsonObject{{"app", "macos"},
                                                            {"version", "1.4.2"},
                                                            {"build", "318"},
                                                            {"os", "Debian GNU/Linux 12"},
                                                            {"device", "ThinkPad X1 Carbon Gen 11"}}));
    const auto sent = standin.requests("POST", QStringLiteral("/v1/feedback"));
    EXPECT_EQ(sent[0].header("Content-Type"), QByteArray("application/json"));
}

TEST_F(Feedback, OptionalKeysAreLeftOutWhenThereIsNothingToSend)
{
    // Switches on without an id, no build, a machine that names no model.
    source.build = QString();
    source.productNamePath = dir.filePath("missing");
    auto model = makeModel();
    model->setMessage(QStringLiteral("Hi"));
    model->setIncludeMeeting(true);
    model->setIncludeError(true);
    ASSERT_TRUE(awaitTask(model->send()).value.value_or(false));
    // value(0) gives an empty entry if nothing arrived, so the key checks fail instead of indexing
    // past the end.
    const QJsonObject body = feedback().received.value(0).body;
    // The kind is present although this test never sets one.
    EXPECT_EQ(keysOf(body), (QStringList{"client", "kind", "message"}));
    EXPECT_EQ(keysOf(body.value("client").toObject()), (QStringList{"app", "os", "version"}));
}

TEST_F(Feedback, AFailedSendKeepsEverythingAndASecondSendCanSucceed)
{
    struct Case
    {
        const char *name;
        StandinFault fault;
    };
    // The second case shows that status 200 alone is not a success: the answer must also have a
    // usable body.
    const QList<Case> failures{
        {"service error", StandinFault::failWith("POST", "/v1/feedback", 500, "internal", "Oops")},
        {"empty 200 answer", StandinFault::failWithBody("POST", "/v1/feedback", 200, QByteArray())},
    };
    for (const Case &failure : failures) {
        SCOPED_TRACE(failure.name);
        // Nothing clears the fault before the second send, so it has to be used up by the first
        // one.
        standin.addFault(failure.fault);
        auto model = makeModel();
        model->setKind(FeedbackModel::Kind::question);
        model->setMessage(QStringLiteral("Where are my recordings?"));
        EXPECT_FALSE(awaitTask(model->send()).value.value_or(true));
        EXPECT_TRUE(model->hasFailed());
        EXPECT_FALSE(model->isSending());
        EXPECT_EQ(model->message(), QStringLiteral("Where are my recordings?"));
        EXPECT_EQ(model->kind(), FeedbackModel::Kind::question);
        EXPECT_TRUE(model->canSend());

        EXPECT_TRUE(awaitTask(model->send()).value.value_or(false));
        EXPECT_FALSE(model->hasFailed());
    }
    // Four sends were made, two per case, but the faulted ones leave no entry here.
    EXPECT_EQ(feedback().received.size(), 2);
}

TEST_F(Feedback, SignedOutSendsFail)
{
    awaitTask(client->logout());
    auto model = makeModel();
    model->setMessage(QStringLiteral("Hello"));
    EXPECT_FALSE(awaitTask(model->send()).value.value_or(true));
    // Unlike blank text, a send while signed out is reported as failed.
    EXPECT_TRUE(model->hasFailed());
}

TEST(FeedbackMessage, TheMessageKeepsItsFirst5000CharactersAndBlankTextCannotBeSent)
{
    // No client is needed because the only sends below are of blank text, which is refused.
    FeedbackModel model(nullptr, std::nullopt);
    QSignalSpy messages(&model, &FeedbackModel::messageChanged);
    const QString accented = QStringLiteral("e\u0301");                 // one character, two units
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, five units
    // The limit counts visible characters, not UTF-16 units. 5000 accented letters take 10000
    // units and are all kept. In the last case, 4999 emoji leave room for one more character, so
    // "x" stays and "yz" is cut.
    const struct
    {
        QString typed;
        QString kept;
    } cases[] = {
        {QString(5000, u'a'), QString(5000, u'a')},
        {QString(5001, u'a'), QString(5000, u'a')},
        {accented.repeated(5001), accented.repeated(5000)},
        {emoji.repeated(4999) + QStringLiteral("xyz"), emoji.repeated(4999) + u'x'},
    };
    for (const auto &c : cases) {
        model.setMessage(c.typed);
        EXPECT_EQ(model.message(), c.kept) << c.typed.size();
    }
    // Typing at the end of a full text changes nothing, but the editor is told
    // to show the stored text again.
    model.setMessage(QString(5000, u'a'));
    // Drops the signals from the earlier changes, so the count below covers only the overlong
    // text.
    messages.clear();
    model.setMessage(QString(5000, u'a') + u'b');
    EXPECT_EQ(model.message(), QString(5000, u'a'));
    EXPECT_EQ(messages.count(), 1);

    for (const QString &blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\n ")}) {
        model.setMessage(blank);
        EXPECT_FALSE(model.canSend());
        EXPECT_FALSE(awaitTask(model.send()).value.value_or(true));
        // A refused blank message is not a failed send, so no error state is left behind.
        EXPECT_FALSE(model.hasFailed());
        EXPECT_FALSE(model.isSending());
    }
}

TEST(FeedbackClient, TheSystemIsNamedFromOsRelease)
{
    // NAME comes first, followed by VERSION_ID if there is one; PRETTY_NAME is used when NAME is
    // missing. Values may be bare or in either kind of quotes, and escaped quotes are unescaped.
    const struct
    {
        const char *text;
        const char *name;
    } cases[] = {
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nPRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\n", "Ubuntu 24.04"},
        {"# rolling\nNAME=Arch Linux\nPRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"NAME='Fedora Linux'\nVERSION_ID=41\n", "Fedora Linux 41"},
        {"PRETTY_NAME=\"Gentoo \\\"stable\\\"\"\n", "Gentoo \"stable\""},
        {"garbage without fields", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FeedbackModel::systemName(QString::fromUtf8(c.text)), QString::fromUtf8(c.name)) << c.text;
}

// The window's side: two quick presses send once, and a send that succeeds
// after the window started a new message leaves that message alone.
TEST_F(Feedback, TheFormSendsOnceAndALateSuccessLeavesANewerMessageAlone)
{
    FeedbackForm form(client.get(), nullptr);
    QSignalSpy sent(&form, &FeedbackForm::sent);
    // The delay keeps the first send unanswered while the second press, renew() and the new text
    // happen.
    standin.addFault(StandinFault::slow("POST", QStringLiteral("/v1/feedback"), std::chrono::milliseconds(300)));
    form.model()->setMessage(QStringLiteral("First"));
    form.send();
    form.send();
    EXPECT_TRUE(form.model()->isSending());

    form.renew();
    form.model()->setMessage(QStringLiteral("Second, still being written"));
    QTRY_COMPARE(sent.count(), 1);
    // The signal's argument tells whether the message that was sent is still the one on screen. It
    // is false here because renew() came first, and true for the second message below.
    EXPECT_FALSE(sent[0][0].toBool()) << "the earlier message was reported as the one on screen";
    EXPECT_EQ(form.model()->message(), QStringLiteral("Second, still being written"));
    EXPECT_EQ(standin.count("POST", QStringLiteral("/v1/feedback")), 1);

    form.send();
    QTRY_COMPARE(sent.count(), 2);
    EXPECT_TRUE(sent[1][0].toBool());
}
