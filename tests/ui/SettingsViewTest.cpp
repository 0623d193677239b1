#include <algorithm>
#include <functional>

#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include "SettingsFixture.h"
#include "ViewGrabs.h"
#include "ui/FeedbackForm.h"
#include "ui/FeedbackModel.h"
#include "ui/SettingsState.h"
#include "app/ShortcutToast.h"
#include "support/TestAppModel.h"
#include "app/SetupWindow.h"

namespace {

// A missing item is recorded as a failure, but the test goes on and gets null back. Code that must
// not continue without the item needs its own check, as click() has.
QQuickItem *find(QmlScene &scene, const QString &name)
{
    QQuickItem *item = QmlScene::find(scene.window().contentItem(), name);
    EXPECT_TRUE(item) << name.toStdString();
    return item;
}

// An item that does not exist counts as not shown and records no failure. EXPECT_FALSE(shows(...))
// therefore passes both for a hidden item and for one that was never created.
bool shows(QmlScene &scene, const QString &name)
{
    QQuickItem *item = QmlScene::find(scene.window().contentItem(), name);
    return item && item->isVisible();
}

// A dialog of the view (a popup, not an item), when it is open.
QQuickItem *openDialog(QQuickItem *view, const QString &name)
{
    // A popup is no part of the visual tree that QmlScene::find walks, so it is looked up as a
    // QObject child of the view.
    QObject *popup = view->findChild<QObject *>(name);
    // Qt sets "opened" once the enter transition has finished, so a dialog that is still appearing
    // gives null here. Callers poll with QTRY_VERIFY before they use the result.
    if (!popup || !popup->property("opened").toBool())
        return nullptr;
    // The content item is the way back into the visual tree: QmlScene::find can search below it
    // for the message and the buttons.
    return popup->property("contentItem").value<QQuickItem *>();
}

// The tabs scroll: bring the item into view first, as the user would.
void scrollTo(QQuickItem *item)
{
    // Every flickable ancestor is adjusted from the inside out, so an item in nested scroll areas
    // becomes visible in each of them.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        // The mapped rectangle is relative to the viewport, with the current scroll position
        // already taken into account. With contentY 100, a viewport 400 high and an item whose
        // bottom is at 450, the new contentY is 100 + 450 - 400 + 8 = 158, which leaves 8 pixels
        // below the item. A top at -20 gives 100 - 20 - 8 = 72.
        const QRectF area = item->mapRectToItem(p, item->boundingRect());
        const qreal y = p->property("contentY").toReal();
        if (area.bottom() > p->height())
            p->setProperty("contentY", y + area.bottom() - p->height() + 8);
        else if (area.top() < 0)
            p->setProperty("contentY", y + area.top() - 8);
    }
    // Lets the moved content settle, since callers compute the click position right afterwards.
    QCoreApplication::processEvents();
}

// For an item the caller already holds, such as a button inside an open dialog. A null item fails
// the test here instead of being dereferenced. A failed assertion leaves this helper but not the
// calling test.
void clickItem(QmlScene &scene, QQuickItem *item)
{
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isVisible() && item->isEnabled()) << item->objectName().toStdString();
    scrollTo(item);
    // Must come after scrollTo, which may move the item within the window; a position taken
    // earlier would send the click to the old place.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centre.toPoint());
}

void click(QmlScene &scene, const QString &name)
{
    QQuickItem *item = find(scene, name);
    ASSERT_TRUE(item);
    // A click on a hidden or disabled item would simply have no effect, and the test would fail
    // later at a place that says little. Checking first names the item.
    ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name.toStdString();
    scrollTo(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centre.toPoint());
}

// The settings window against the stand-in, with Ada signed in.
class SettingsWindow : public SettingsServiceTest
{
protected:
    void SetUp() override
    {
        // The base class goes first: the client used below comes from it. The store is made before
        // the state that keeps a pointer to it.
        SettingsServiceTest::SetUp();
        auth = signedInStore();
        state = std::make_unique<SettingsState>(client.get(), nullptr);
        state->setAuth(auth.get());
    }

    // Tests call this themselves, after they have prepared the service's answers, because the view
    // starts loading as soon as a tab shows. Returns null when the QML does not load, so callers
    // assert on the result.
    QQuickItem *open(int tab)
    {
        view = scene.load("import Brevanto\nSettingsView {}",
                          {{"settings", QVariant::fromValue(state.get())}, {"model", QVariant::fromValue(app.get())}});
        if (view) {
            view->setProperty("currentIndex", tab);
            grabs.fit(view);
            scene.window().show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
            // The controls of the tabs arrive after the first layout.
            grabs.fit(view);
        }
        return view;
    }

    // The coordinator the window is given (its own session stays signed out;
    // the account shown comes from `state`).
    TestAppModel app;
    // Members are destroyed in reverse order, so the scene with its QML items goes before the
    // state, the store and the app model those items refer to. Keep the scene declared after them.
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<SettingsState> state;
    QmlScene scene{QSize(500, 600)};
    ViewGrabs grabs{scene};
    QQuickItem *view = nullptr;
};

}

TEST_F(SettingsWindow, GeneralTabShowsTheAccountAndANearlyFullAllowance)
{
    // The service counts in milliseconds and the view in minutes: 590 * 60000 = 35,400,000 ms used
    // shows as 590 of 600 minutes, and the bar stands at 590 / 600, about 0.983.
    usage().allowances.insert(QStringLiteral("u1"), {.usedMs = 590LL * 60000, .limitMs = 600LL * 60000});
    ASSERT_TRUE(open(0));
    QTRY_VERIFY(shows(scene, "usageSection"));
    EXPECT_EQ(find(scene, "usageSummary")->property("text").toString(), QStringLiteral("590 of 600 minutes used"));
    QQuickItem *bar = find(scene, "usageBar");
    EXPECT_DOUBLE_EQ(bar->property("position").toDouble(), 590.0 / 600.0);
    EXPECT_EQ(find(scene, "accountName")->property("text").toString(), QStringLiteral("Ada Lovelace"));
    grabs.grabAll(view, "settings-general-usage");

    // A change of language loads the allowance again (the texts are the service's).
    QTRY_VERIFY(shows(scene, "usageSection"));
    // Counted before the language changes, so the wait below can tell a new request from the ones
    // made on opening.
    const int loads = standin.count("GET", QStringLiteral("/v1/account/audio"));
    L10n::shared()->setPreference(QStringLiteral("de"));
    // No events are processed since the change, so the section has to hide at once and not when
    // the request goes out.
    EXPECT_FALSE(shows(scene, "usageSection")) << "the section waits for the new answer";
    QTRY_VERIFY(standin.count("GET", QStringLiteral("/v1/account/audio")) > loads);
    QTRY_VERIFY(shows(scene, "usageSection"));
    // The language is shared by the whole process; later tests expect English texts.
    L10n::shared()->setPreference(QStringLiteral("en"));
}

TEST_F(SettingsWindow, AUserWaitingForAccessSeesTheAllowanceToo)
{
    usage().allowances.insert(QStringLiteral("u1"), {.usedMs = 5LL * 60000, .limitMs = 600LL * 60000});
    standin.user("u1")->access = QStringLiteral("pending");
    // The store learns of the changed access through this check. The two assertions after it pin
    // down the state under test: signed in, yet with no active user.
    ASSERT_TRUE(awaitTask(auth->checkAccess()).ok());
    ASSERT_EQ(auth->phaseKind(), AuthStore::PhaseKind::SignedIn);
    ASSERT_FALSE(auth->activeUser());
    ASSERT_TRUE(open(0));
    QTRY_VERIFY(shows(scene, "usageSection"));
    EXPECT_EQ(find(scene, "usageSummary")->property("text").toString(), QStringLiteral("5 of 600 minutes used"));
}

TEST_F(SettingsWindow, UsageOverTheLimitFillsTheBarAndARefusalSaysSo)
{
    usage().allowances.insert(QStringLiteral("u1"), {.usedMs = 700LL * 60000, .limitMs = 600LL * 60000});
    ASSERT_TRUE(open(0));
    QTRY_VERIFY(shows(scene, "usageBar"));
    // 700 / 600 would be about 1.17; the bar stops at 1.0.
    EXPECT_DOUBLE_EQ(find(scene, "usageBar")->property("position").toDouble(), 1.0);

    standin.addFault(StandinFault::failWith("GET", QStringLiteral("/v1/account/audio"), 403,
                                            QStringLiteral("forbidden"),
                                            QStringLiteral("Audio usage is not available for your plan."), -1));
    // Leaving the tab and coming back makes it load the allowance again, and that second request
    // meets the fault. The first one had to succeed before the fault was added.
    view->setProperty("currentIndex", 4);
    view->setProperty("currentIndex", 0);
    QTRY_VERIFY(shows(scene, "usageError"));
    EXPECT_EQ(find(scene, "usageError")->property("text").toString(),
              QStringLiteral("Audio usage is not available for your plan."));
    grabs.grabAll(view, "settings-general-usage-refused");
}

TEST_F(SettingsWindow, SignedOutTheWindowOffersSignInAndLoadsNothing)
{
    // Awaited before the view opens, so the view never sees a signed-in user and a request counted
    // below cannot stem from one.
    awaitTask(auth->signOut());
    ASSERT_TRUE(open(0));
    EXPECT_TRUE(shows(scene, "signInButton"));
    EXPECT_FALSE(shows(scene, "signOutButton"));
    // (The coordinator opens it once by itself for a signed-out launch.)
    const int shown = app->setupWindow()->timesShown();
    click(scene, "signInButton");
    EXPECT_EQ(app->setupWindow()->timesShown(), shown + 1);
    EXPECT_FALSE(shows(scene, "usageSection"));
    grabs.grabAll(view, "settings-general-signed-out");
    view->setProperty("currentIndex", 4);
    EXPECT_FALSE(shows(scene, "about_feedback"));
    // The audio tab is visited as well and events are processed, so that a retention request would
    // have had its chance to go out before the counts are compared with zero.
    view->setProperty("currentIndex", 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/account/audio")), 0);
    EXPECT_EQ(standin.count("GET", QStringLiteral("/v1/audio-retention")), 0);
}

TEST_F(SettingsWindow, TheAudioTabChangesRetentionWithConfirmationAndShowsRefusals)
{
    // Shortening the period to 7 days would delete 12 meetings; the confirmation has to name that
    // number.
    settings().wouldDeleteMeetings.insert(7, 12);
    ASSERT_TRUE(open(1));
    QTRY_VERIFY(shows(scene, "retentionSection"));
    EXPECT_TRUE(find(scene, "retentionAlways")->property("checked").toBool());
    grabs.grabAll(view, "settings-audio");

    click(scene, "retention7");
    QTRY_VERIFY(openDialog(view, "retentionConfirmation"));
    // The old choice stays selected while the question is open; nothing is saved before the user
    // accepts.
    EXPECT_TRUE(find(scene, "retentionAlways")->property("checked").toBool());
    grabs.grabAll(view, "settings-audio-confirm", [&] {
        EXPECT_TRUE(QmlScene::find(openDialog(view, "retentionConfirmation"), "dialogMessage")
                        ->property("text")
                        .toString()
                        .contains(QStringLiteral("12")));
    });
    clickItem(scene, QmlScene::find(openDialog(view, "retentionConfirmation"), "dialogAccept"));
    // isSaving() is also false before a save begins, so it is checked together with the new
    // selection.
    QTRY_VERIFY(!state->retention()->isSaving() && find(scene, "retention7")->property("checked").toBool());
    // Comparing the whole compact JSON also catches extra fields in the request. If no PATCH
    // arrived, value(0) yields an empty entry and the comparison fails.
    EXPECT_EQ(
        QJsonDocument::fromJson(standin.requests("PATCH", "/v1/settings").value(0).body).toJson(QJsonDocument::Compact),
        QByteArray(R"({"audioRetentionDays":7})"));

    standin.addFault(StandinFault::failWith("PATCH", QStringLiteral("/v1/settings"), 409, QStringLiteral("conflict"),
                                            QStringLiteral("The retention can't be changed right now.")));
    // Going from 7 to 30 days lengthens the period, so no confirmation comes up and the refused
    // request leads straight to the error dialog.
    click(scene, "retention30");
    QTRY_VERIFY(openDialog(view, "retentionError"));
    EXPECT_TRUE(find(scene, "retention7")->property("checked").toBool()) << "the old period is back";
    EXPECT_EQ(QmlScene::find(openDialog(view, "retentionError"), "dialogMessage")->property("text").toString(),
              QStringLiteral("The retention can't be changed right now."));
    grabs.grabAll(view, "settings-audio-error");
    clickItem(scene, QmlScene::find(openDialog(view, "retentionError"), "dialogReject"));
    QTRY_VERIFY(state->retention()->errorText().isEmpty());
}

TEST_F(SettingsWindow, AnOrganisationMaximumDisablesLongerPeriodsInTheAudioTab)
{
    // With a maximum of 30 days, both 90 and "always" are out of reach, and 30 shows as selected
    // although the test never picked it. Shorter periods, down to 0, stay available.
    settings().maximumDays = 30;
    ASSERT_TRUE(open(1));
    QTRY_VERIFY(shows(scene, "retentionSection"));
    EXPECT_FALSE(find(scene, "retentionAlways")->isEnabled());
    EXPECT_FALSE(find(scene, "retention90")->isEnabled());
    EXPECT_TRUE(find(scene, "retention30")->property("checked").toBool());
    EXPECT_TRUE(find(scene, "retention0")->isEnabled());
    EXPECT_TRUE(find(scene, "retentionOrganisationNote")->property("text").toString().contains("Example Org"));
    grabs.grabAll(view, "settings-audio-organisation");
}

TEST_F(SettingsWindow, OtherTabsOpen)
{
    ASSERT_TRUE(open(2));
    EXPECT_TRUE(find(scene, "autoAnswerSwitch")->property("checked").toBool());
    click(scene, "autoAnswerSwitch");
    EXPECT_FALSE(app->autoAnswerPrompts());
    click(scene, "autoAnswerSwitch");
    grabs.grabAll(view, "settings-detection");
    view->setProperty("currentIndex", 3);
    grabs.grabAll(view, "settings-calendar");
    view->setProperty("currentIndex", 4);
    EXPECT_TRUE(shows(scene, "about_feedback"));
    EXPECT_FALSE(find(scene, "versionText")->property("text").toString().isEmpty());
    grabs.grabAll(view, "settings-about");

    // The signal is declared in QML and has no C++ member to point to, hence the string-based
    // SIGNAL form.
    QSignalSpy feedbackAsked(view, SIGNAL(openFeedbackRequested()));
    click(scene, "about_feedback");
    EXPECT_EQ(feedbackAsked.count(), 1);
}

// Each tab shows its symbol from the desktop's icon theme beside its name.
TEST_F(SettingsWindow, TheTabsCarryTheIconThemesSymbols)
{
    if (!QFile::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
        GTEST_SKIP() << "no icon theme with the symbols to show";
    // As on a desktop: the system's themes, one of them chosen (the offscreen
    // platform of the tests knows neither).
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(searchPaths + QStringList{QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    // The icon theme is process-wide. The guard also runs when an assertion ends the test early,
    // and it holds its own copy of the old paths.
    auto restore = qScopeGuard([searchPaths] {
        QIcon::setThemeName(QString());
        QIcon::setThemeSearchPaths(searchPaths);
    });
    ASSERT_TRUE(open(0));
    QList<QQuickItem *> icons;
    // A std::function, because the lambda calls itself. The whole tree is walked since all tab
    // icons share one object name and QmlScene::find gives back a single item.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("tabIcon"))
            icons.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    // QTRY_VERIFY evaluates this expression again on each poll, so the list is cleared first;
    // otherwise a second round would already count 10 icons. The size check matters too, as all_of
    // is true for an empty list. The outer parentheses keep the macro from splitting the
    // expression at its commas.
    QTRY_VERIFY((icons.clear(), walk(view),
                 icons.size() == 5 && std::all_of(icons.cbegin(), icons.cend(), [](QQuickItem *icon) {
                     return icon->isVisible() && icon->width() > 0;
                 })));
    grabs.grabAll(view, "settings-tabs-with-icons");
}

namespace {

// The feedback window with its form, signed in. Unlike the settings fixture it loads the view in
// SetUp, so each test starts with an open, empty form. A fatal failure in SetUp keeps the test
// body from running.
class FeedbackWindowTest : public SettingsServiceTest
{
protected:
    void SetUp() override
    {
        SettingsServiceTest::SetUp();
        auth = signedInStore();
        form = std::make_unique<FeedbackForm>(client.get(), nullptr);
        form->setAuth(auth.get());
        view = scene.load("import Brevanto\nFeedbackWindow {}",
                          {{"form", QVariant::fromValue(form.get())}, {"model", QVariant::fromValue(app.get())}});
        ASSERT_TRUE(view);
        // Loading the QML is not enough: this call prepares the form for a new message, as when
        // the window is shown again.
        QMetaObject::invokeMethod(view, "opened");
        grabs.fit(view);
        scene.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window()));
    }

    // Sends one key click per character to the focused field. toLatin1() turns characters outside
    // Latin-1 into a null character, so keep the texts within that range.
    void type(const QString &text)
    {
        find(scene, "feedbackMessage")->forceActiveFocus();
        for (QChar c : text)
            QTest::keyClick(&scene.window(), c.toLatin1());
    }

    TestAppModel app;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FeedbackForm> form;
    QmlScene scene{QSize(460, 500)};
    ViewGrabs grabs{scene};
    QQuickItem *view = nullptr;
};

}

TEST_F(FeedbackWindowTest, SendingClosesTheWindowAndTheServiceGetsTheMessage)
{
    QSignalSpy closed(view, SIGNAL(closeRequested()));
    EXPECT_FALSE(find(scene, "feedbackSend")->isEnabled());
    EXPECT_TRUE(shows(scene, "feedbackPlaceholder"));
    EXPECT_TRUE(find(scene, "feedbackReplyNote")->property("text").toString().contains("ada@example.com"));
    grabs.grabAll(view, "feedback-empty");

    click(scene, "kind1");
    type(QStringLiteral("Dark tray icon, please."));
    EXPECT_FALSE(shows(scene, "feedbackPlaceholder"));
    grabs.grabAll(view, "feedback-written");
    click(scene, "feedbackSend");
    // The window closes after the service has answered, so once this holds the toast and the
    // received message can be checked without waiting.
    QTRY_COMPARE(closed.count(), 1);
    EXPECT_TRUE(app->toast()->isVisible());
    EXPECT_EQ(app->toast()->text(), QStringLiteral("Thanks! We've received your feedback."));
    EXPECT_FALSE(app->toast()->isError());
    ASSERT_EQ(feedback().received.size(), 1);
    EXPECT_EQ(feedback().received[0].body.value("kind").toString(), QStringLiteral("idea"));
    EXPECT_EQ(feedback().received[0].body.value("message").toString(), QStringLiteral("Dark tray icon, please."));
}

TEST_F(FeedbackWindowTest, AFailedSendKeepsTheTextAndSaysSo)
{
    standin.addFault(StandinFault::failWith("POST", QStringLiteral("/v1/feedback"), 503, QStringLiteral("unavailable"),
                                            QStringLiteral("Try later.")));
    QSignalSpy closed(view, SIGNAL(closeRequested()));
    type(QStringLiteral("The upload stalls at 90%."));
    click(scene, "feedbackSend");
    QTRY_VERIFY(shows(scene, "feedbackFailure"));
    EXPECT_EQ(find(scene, "feedbackMessage")->property("text").toString(), QStringLiteral("The upload stalls at 90%."));
    EXPECT_TRUE(find(scene, "feedbackSend")->isEnabled());
    // The failure is already on screen at this point, so a close caused by the send would have
    // been counted.
    EXPECT_EQ(closed.count(), 0);
    grabs.grabAll(view, "feedback-failed");

    // Cancel, then open again: a fresh message.
    click(scene, "feedbackCancel");
    EXPECT_EQ(closed.count(), 1);
    // Cancel merely emits the signal here; the view stays loaded, so opening again is simulated by
    // calling opened().
    QMetaObject::invokeMethod(view, "opened");
    EXPECT_EQ(find(scene, "feedbackMessage")->property("text").toString(), QString());
    EXPECT_FALSE(shows(scene, "feedbackFailure"));
}

TEST_F(FeedbackWindowTest, AnErrorEventOffersItsSwitchAndSignOutDropsTheReplyLine)
{
    // The source is static and is read when the window opens. It is cleared right after that call
    // so it cannot reach other tests, while the open window keeps the event it was given.
    FeedbackModel::setLastErrorEventSource([] { return std::optional<QString>(QStringLiteral("4be1c2d9")); });
    QMetaObject::invokeMethod(view, "opened");
    FeedbackModel::setLastErrorEventSource({});
    EXPECT_TRUE(shows(scene, "includeError"));
    EXPECT_FALSE(shows(scene, "includeMeeting"));
    grabs.grabAll(view, "feedback-error-event");
    // The notes move under the attachments and leave no blank where they were.
    QQuickItem *message = find(scene, "feedbackMessageSection");
    QQuickItem *card = QmlScene::find(message, QStringLiteral("sectionCard"));
    // The section has to end exactly where its card ends: a card at y 24 with a height of 120
    // needs a section height of 144, and anything more would be a gap.
    EXPECT_EQ(message->height(), card->y() + card->height());

    awaitTask(auth->signOut());
    EXPECT_FALSE(shows(scene, "feedbackReplyNote"));
}

// A control built elsewhere shows as soon as the app carries it, with what
// the window hands it; until then its place stays empty.
TEST(SettingsPendingControl, LoadsAControlTheAppCarries)
{
    QmlScene scene;
    QQuickItem *root = scene.load(R"(
        import QtQuick
        import QtQuick.Layouts
        import Brevanto
        ColumnLayout {
            SettingsPendingControl { objectName: "present"; control: "LanguagePicker"; properties: ({ model: null }) }
            SettingsPendingControl { objectName: "absent"; control: "NoSuchControl" }
        }
    )");
    ASSERT_TRUE(root);
    auto *present = QmlScene::find(root, QStringLiteral("present"));
    auto *absent = QmlScene::find(root, QStringLiteral("absent"));
    // Waiting for the present control first gives loading its time, so the absent one is not
    // judged too early.
    QTRY_VERIFY(present->isVisible());
    EXPECT_TRUE(QmlScene::find(present, QStringLiteral("languageCombo")));
    EXPECT_FALSE(absent->isVisible());
}
