// The coordinator's own state: its settings and the rules other parts ask it for.
#include <QSignalSpy>

#include "AppFixture.h"

using Kind = AppModel::PromptKind;

TEST_F(AppTest, RecordingLanguageIsTheStoredChoiceOrAuto)
{
    launch();
    QSignalSpy changed(model.get(), &AppModel::recordingLanguageChanged);
    EXPECT_EQ(model->recordingLanguage(), QStringLiteral("auto"));

    model->setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("nl"));

    // Writing the value in force announces nothing.
    model->setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);

    // "auto" is stored like any other choice, not as an absent value.
    model->setRecordingLanguage(QStringLiteral("auto"));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("auto"));
}
