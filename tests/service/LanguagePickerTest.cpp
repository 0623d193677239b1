/*
 * Loads the QML language picker in a scene and checks it against the C++ objects behind it, in
 * both directions: keys pressed in the combo box must reach AppModel and UserDefaults, and changes
 * made in C++ must show in the picker. The interface language comes from the process-wide L10n, so
 * both picker tests set it before they load the scene. The last test confirms that QML works with
 * those same process-wide objects, which the retranslation relies on.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "platform/UserDefaults.h"
#include "service/L10n.h"
#include "service/Palette.h"
#include "support/QmlScene.h"
#include "support/TestAppModel.h"

TEST(LanguagePicker, ShowsAndChangesTheRecordingLanguage)
{
    L10n::shared()->setPreference(QStringLiteral("en"));
    TestAppModel coordinator;
    AppModel &app = *coordinator;
    QmlScene scene;
    QQuickItem *picker = scene.load(R"(
        import Brevanto
        LanguagePicker {}
    )",
                                    {{QStringLiteral("model"), QVariant::fromValue(&app)}});
    ASSERT_TRUE(picker);
    QQuickItem *combo = QmlScene::find(picker, QStringLiteral("languageCombo"));
    ASSERT_TRUE(combo);

    // Nothing stored yet: the "auto" row.
    EXPECT_EQ(combo->property("count").toInt(), 32);
    EXPECT_EQ(combo->property("currentValue").toString(), QStringLiteral("auto"));

    // Three rows down from "auto" (nl, en, de), as a user would with the keyboard.
    scene.grab(QStringLiteral("language-picker"));
    // Key presses go to the item with the focus, so without this the arrow keys would not reach
    // the combo box.
    combo->forceActiveFocus();
    QSignalSpy changed(&app, &AppModel::recordingLanguageChanged);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&scene.window(), Qt::Key_Down);
    EXPECT_EQ(app.recordingLanguage(), QStringLiteral("de"));
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("recordingLanguage")), QStringLiteral("de"));
    // One signal per key press: "nl" and "en" are applied on the way to "de", not just the row
    // where the user stops.
    EXPECT_EQ(changed.size(), 3);
    EXPECT_EQ(combo->property("displayText").toString(), QStringLiteral("German"));

    // A change made elsewhere shows in the picker.
    app.setRecordingLanguage(QStringLiteral("ko"));
    EXPECT_EQ(combo->property("currentValue").toString(), QStringLiteral("ko"));
    // Rows count from 0, so 31 is the last of the 32.
    EXPECT_EQ(combo->property("currentIndex").toInt(), 31);
}

// Only the names may change with the interface language. The choice itself is the code "fr", which
// stays while its display text goes from "French" to "Französisch".
TEST(LanguagePicker, RetranslatesWithTheInterfaceLanguage)
{
    L10n::shared()->setPreference(QStringLiteral("en"));
    TestAppModel coordinator;
    AppModel &app = *coordinator;
    app.setRecordingLanguage(QStringLiteral("fr"));
    QmlScene scene;
    QQuickItem *picker = scene.load(R"(
        import Brevanto
        LanguagePicker {}
    )",
                                    {{QStringLiteral("model"), QVariant::fromValue(&app)}});
    ASSERT_TRUE(picker);
    QQuickItem *combo = QmlScene::find(picker, QStringLiteral("languageCombo"));
    QQuickItem *label = QmlScene::find(picker, QStringLiteral("languageLabel"));
    ASSERT_TRUE(combo && label);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Language"));
    EXPECT_EQ(combo->property("displayText").toString(), QStringLiteral("French"));

    L10n::shared()->setPreference(QStringLiteral("de"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Sprache"));
    EXPECT_EQ(combo->property("displayText").toString(), QStringLiteral("Französisch"));
    EXPECT_EQ(combo->property("currentValue").toString(), QStringLiteral("fr"));
    scene.grab(QStringLiteral("language-picker-de"));
    // L10n is shared by the whole process, so German must not be left behind for later tests.
    L10n::shared()->setPreference(QStringLiteral("auto"));
}

// QML's singletons must be the objects C++ changes, or views would miss changes.
TEST(QmlSingletons, AreTheProcessWideInstances)
{
    // The component itself does not matter; loading it imports the module, so that its types are
    // known when qmlTypeId looks them up.
    QmlScene scene;
    ASSERT_TRUE(scene.load("import Brevanto\nLevelMeter {}"));
    // Compares addresses: an equal copy would not do, as its signals would be separate ones. In
    // QML, Palette goes by the name AppPalette.
    EXPECT_EQ(scene.engine().singletonInstance<L10n *>(qmlTypeId("Brevanto", 1, 0, "L10n")), L10n::shared());
    EXPECT_EQ(scene.engine().singletonInstance<Palette *>(qmlTypeId("Brevanto", 1, 0, "AppPalette")),
              Palette::shared());
}
