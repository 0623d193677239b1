#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "platform/UserDefaults.h"

TEST(AppModel, RecordingLanguageIsTheStoredChoiceOrAuto)
{
    AppModel model;
    QSignalSpy changed(&model, &AppModel::recordingLanguageChanged);
    EXPECT_EQ(model.recordingLanguage(), QStringLiteral("auto"));

    model.setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("nl"));

    // Writing the value in force announces nothing.
    model.setRecordingLanguage(QStringLiteral("nl"));
    EXPECT_EQ(changed.size(), 1);

    // The next run reads the stored choice.
    EXPECT_EQ(AppModel().recordingLanguage(), QStringLiteral("nl"));

    // "auto" is stored like any other choice, not as an absent value.
    model.setRecordingLanguage(QStringLiteral("auto"));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("auto"));
}
