// What the views read of the coordinator, read from QML.
#include <QQuickItem>
#include <gtest/gtest.h>

#include "support/QmlScene.h"
#include "support/TestAppModel.h"

// Loads a small QML item whose readonly properties bind to the coordinator's prompt, countdown,
// toast and owned models, then changes the coordinator from C++ and reads the properties back. The
// values are read straight after each change, with no turn of the event loop between, so a change
// signal that is missing or late fails the test.
TEST(AppModelInQml, TheQuestionItsCountdownAndTheOwnedModelsAreReadable)
{
    TestAppModel coordinator;
    QmlScene scene;
    QQuickItem *item = scene.load(R"(
        import QtQuick
        import Brevanto
        Item {
            property AppModel model
            readonly property bool asksForCall: model.prompt.kind === AppModel.CallStarted
            readonly property string app: model.prompt.app
            readonly property string reason: model.prompt.reason
            readonly property int seconds: model.autoAnswerSeconds
            readonly property bool toastVisible: model.toast.visible
            readonly property bool hasPermissions: model.permissions !== null && model.setupWindow !== null
        }
    )",
                                  {{QStringLiteral("model"), QVariant::fromValue(coordinator.get())}});
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->property("asksForCall").toBool());
    EXPECT_EQ(item->property("app").toString(), "");
    // With no question showing, the countdown reads -1, not 0.
    EXPECT_EQ(item->property("seconds").toInt(), -1);
    EXPECT_TRUE(item->property("hasPermissions").toBool());

    coordinator->setPrompt(AppModel::Prompt::callStarted(CallApp::zoom));
    EXPECT_TRUE(item->property("asksForCall").toBool());
    EXPECT_EQ(item->property("app").toString(), "zoom");
    coordinator->setPrompt(AppModel::Prompt::stillInMeeting(StillInMeetingCheck::Reason::away));
    // The C++ enum value reaches QML as text.
    EXPECT_EQ(item->property("reason").toString(), "away");
    // Read right after the question is set, so the full minute is still left.
    EXPECT_EQ(item->property("seconds").toInt(), 60);

    coordinator->toast()->show(QStringLiteral("Recording started"), QStringLiteral("record.circle"), false);
    EXPECT_TRUE(item->property("toastVisible").toBool());
}
