#include <QAccessible>
#include <QDir>
#include <QQuickItem>
#include <QScreen>
#include <QtQuickTest/quicktest.h>

#include "AppFixture.h"
#include "app/PromptPanel.h"
#include "app/RootWindow.h"
#include "app/ShellScenes.h"
#include "app/ShortcutToast.h"
#include "app/ToastWindow.h"
#include "service/L10n.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"
#include "support/TextContrast.h"

// Every window of the app as a user meets it: built by the shell on a real X
// server after the desktop's scheme is set (a desktop that is dark before the
// app starts is the common case), then switched to the other scheme. Each grab
// is measured: every text and icon must meet WCAG AA against what lies behind
// it. Each test runs in a process of its own, so the controls' style meets
// the scheme for the first time, as at a launch. Grabs go to
// build/screenshots/look/<window>-<built>-<shown>.png.
class WindowLookTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        bindingLoops().clear();
        previousHandler() = qInstallMessageHandler(noteBindingLoops);
    }

    void TearDown() override
    {
        scenes.reset();
        qInstallMessageHandler(previousHandler());
        // A binding loop settles a layout by chance: each is a fault of its view.
        EXPECT_EQ(bindingLoops().join(QLatin1Char('\n')), QString());
        AppTest::TearDown();
        Palette::shared()->setScheme(nullptr);
    }

    static QStringList &bindingLoops()
    {
        static QStringList loops;
        return loops;
    }
    static QtMessageHandler &previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void noteBindingLoops(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(QLatin1String("Binding loop")))
            bindingLoops().append(message);
        if (previousHandler())
            previousHandler()(type, context, message);
    }

    // Lets the window draw what it holds: layouts settled, images loaded.
    static bool settled(QQuickItem *item)
    {
        if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2 /* Loading */)
            return false;
        const auto children = item->childItems();
        return std::all_of(children.begin(), children.end(), [](QQuickItem *child) { return settled(child); });
    }

    QImage grab(RootWindow *window, const QString &name)
    {
        EXPECT_TRUE(eventually([&] { return window->isExposed(); })) << qPrintable(name);
        QQuickTest::qWaitForPolish(window);
        eventually([&] { return settled(window->contentItem()); });
        QQuickTest::qWaitForPolish(window);
        QTest::qWait(50); // one more frame
        const QImage image = window->grabWindow();
        const QString folder = QStringLiteral(BREVANTO_SCREENSHOT_DIR "/look");
        QDir().mkpath(folder);
#ifndef BREVANTO_GRAB_SUFFIX
#define BREVANTO_GRAB_SUFFIX ""
#endif
        image.save(QStringLiteral("%1/%2" BREVANTO_GRAB_SUFFIX ".png").arg(folder, name));
        return image;
    }

    // Grabs the window and checks that everything on it reads well.
    void expectReadable(RootWindow *window, const QString &name)
    {
        ASSERT_NE(window, nullptr) << qPrintable(name);
        const QImage image = grab(window, name);
        // On any screen, scaled or not, the window fits the room the desktop leaves.
        const QSize room = window->screen()->availableGeometry().size();
        EXPECT_TRUE(window->width() <= room.width() && window->height() <= room.height())
            << qPrintable(name) << " is " << window->width() << "×" << window->height() << " on a screen with room for "
            << room.width() << "×" << room.height();
        const auto findings = TextContrast::measure(window->contentItem(), image);
        EXPECT_GE(findings.size(), 1) << qPrintable(name) << ": nothing measured";
        const QString failed = TextContrast::failures(findings);
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(name) << " is hard to read:\n" << qPrintable(failed);
        const QString faint = TextContrast::failures(TextContrast::measureOutlines(window->contentItem(), image));
        EXPECT_TRUE(faint.isEmpty()) << qPrintable(name) << " has controls that do not stand out:\n"
                                     << qPrintable(faint);
        EXPECT_EQ(TextContrast::cutTexts(window->contentItem()).join(u'\n'), QString())
            << qPrintable(name) << " cuts texts";
    }

    // Opens each window in turn and measures it; `tag` names the look.
    void walkWindows(const QString &tag)
    {
        expectReadable(scenes->menuWindow(), QStringLiteral("menu-") + tag);

        scenes->openSettings();
        RootWindow *settings = scenes->settingsWindow();
        ASSERT_NE(settings, nullptr);
        for (int tab = 0; tab < 5; ++tab) {
            settings->view()->setProperty("currentIndex", tab);
            expectReadable(settings, QStringLiteral("settings-%1-%2").arg(tab).arg(tag));
        }
        settings->close();

        scenes->openFeedback();
        expectReadable(scenes->feedbackWindow(), QStringLiteral("feedback-") + tag);
        scenes->feedbackWindow()->close();

        // The setup window's first pages: the welcome and the sign-in view it
        // loads later (a view loaded into a window that exists must read well too).
        scenes->openSetup();
        expectReadable(scenes->setupWindow(), QStringLiteral("setup-welcome-") + tag);
        auto *flow = scenes->setupWindow()->view()->property("flow").value<QObject *>();
        ASSERT_NE(flow, nullptr);
        QMetaObject::invokeMethod(flow, "move", Q_ARG(int, 1));
        ASSERT_TRUE(eventually([&] { return QmlScene::find(scenes->setupWindow()->view(), "loginView"); }));
        expectReadable(scenes->setupWindow(), QStringLiteral("setup-signin-") + tag);
        scenes->setupWindow()->hide();

        model->setPrompt(AppModel::Prompt::callStarted(CallApp::zoom));
        expectReadable(scenes->promptPanel()->window(), QStringLiteral("prompt-") + tag);
        model->setPrompt(AppModel::Prompt::none());
    }

    // The desktop is in `dark` before the shell exists; every window is built
    // in it, in the language of `code` (the grabs' names start with it).
    void checkLaunchIn(bool dark, const QString &code = QStringLiteral("en"))
    {
        scheme.setDark(dark);
        Palette::shared()->setScheme(&scheme);
        L10n::shared()->setPreference(code);
        launch(false); // signed out: the sign-in views show too
        scenes = std::make_unique<ShellScenes>(model.get());
        scenes->start(false);
        const QString built = (code == QLatin1String("en") ? QString() : code + QLatin1Char('-'))
                              + (dark ? QStringLiteral("dark") : QStringLiteral("light"));
        walkWindows(built + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));

        // The desktop switches while the windows exist.
        scheme.setDark(!dark);
        walkWindows(built + (dark ? QStringLiteral("-light") : QStringLiteral("-dark")));
    }

    // Signed in as a user whose account is in `access` with the terms
    // `accepted` or not: the setup window's account page shows `screen`, and
    // a toast shows above it. Both built dark, then switched to light.
    // The window opens on the account page while the account waits; an active
    // user starts a page later (`back` pages back to the account page).
    void checkAccountScreen(const char *access, bool accepted, const char *screen, int back)
    {
        standin.user(QStringLiteral("u1"))->access = QLatin1String(access);
        standin.user(QStringLiteral("u1"))->termsAccepted = accepted;
        scheme.setDark(true);
        Palette::shared()->setScheme(&scheme);
        launch(true);
        scenes = std::make_unique<ShellScenes>(model.get());
        scenes->start(false);
        for (const QString &tag : {QStringLiteral("dark"), QStringLiteral("dark-light")}) {
            if (tag != QLatin1String("dark"))
                scheme.setDark(false);
            scenes->openSetup();
            auto *flow = scenes->setupWindow()->view()->property("flow").value<QObject *>();
            ASSERT_NE(flow, nullptr);
            if (back)
                QMetaObject::invokeMethod(flow, "move", Q_ARG(int, -back));
            ASSERT_TRUE(eventually([&] { return QmlScene::find(scenes->setupWindow()->view(), screen); })) << screen;
            expectReadable(scenes->setupWindow(), QStringLiteral("setup-%1-%2").arg(QLatin1String(screen), tag));
            // One button for each action: the page's own "Continue" has no twin in the window's row.
            QStringList buttons = shownButtons(scenes->setupWindow()->contentItem());
            buttons.removeDuplicates();
            EXPECT_EQ(buttons, shownButtons(scenes->setupWindow()->contentItem()));
            scenes->setupWindow()->hide();

            model->toast()->show(QStringLiteral("Recording stopped"), QStringLiteral("stop.circle"), false);
            ASSERT_TRUE(eventually(
                [&] { return scenes->toastWindow()->window() && scenes->toastWindow()->window()->isVisible(); }));
            expectReadable(scenes->toastWindow()->window(),
                           QStringLiteral("toast-%1-%2").arg(QLatin1String(screen), tag));
            model->toast()->hide();
        }
    }

    // The names of the buttons a window shows.
    static QStringList shownButtons(QQuickItem *item)
    {
        if (!TextContrast::shown(item))
            return {};
        QStringList names;
        if (item->inherits("QQuickAbstractButton") && !item->property("text").toString().isEmpty())
            names.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            names += shownButtons(child);
        return names;
    }

    std::unique_ptr<ShellScenes> scenes;
    FakeColorScheme scheme;
};

TEST_F(WindowLookTest, AccountScreensAndToastsReadWell)
{
    const struct
    {
        const char *access;
        bool termsAccepted;
        const char *screen;
        int back;
    } cases[] = {
        {"requested", true, "betaView", 0},
        {"approved", false, "termsView", 0},
        {"approved", true, "signedInCard", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        checkAccountScreen(c.access, c.termsAccepted, c.screen, c.back);
        scenes.reset();
        model.reset();
    }
}

TEST_F(WindowLookTest, WindowsBuiltWhileDarkReadWell)
{
    checkLaunchIn(true);
}

TEST_F(WindowLookTest, WindowsBuiltWhileLightReadWell)
{
    checkLaunchIn(false);
}

// The languages with the longest words: every text still fits and reads well.
TEST_F(WindowLookTest, WindowsReadWellInGermanAndFinnish)
{
    for (const bool dark : {false, true}) {
        const QString code = dark ? QStringLiteral("fi") : QStringLiteral("de");
        SCOPED_TRACE(code.toStdString());
        checkLaunchIn(dark, code);
        scenes.reset();
        model.reset();
    }
    L10n::shared()->setPreference(QStringLiteral("en"));
}

// The call prompt keeps its width whatever the language: every text in it,
// the language picker's longest name too, shows whole in each one shipped.
TEST_F(WindowLookTest, CallPromptShowsItsTextsWholeInEveryLanguage)
{
    launch(false);
    scenes = std::make_unique<ShellScenes>(model.get());
    scenes->start(false);
    model->setPrompt(AppModel::Prompt::callStarted(CallApp::zoom));
    RootWindow *prompt = scenes->promptPanel()->window();
    ASSERT_NE(prompt, nullptr);
    const int width = prompt->width();
    for (const QString &code : L10n::languageCodes()) {
        SCOPED_TRACE(code.toStdString());
        L10n::shared()->setPreference(code); // retranslates at once
        grab(prompt, QStringLiteral("prompt-language-") + code);
        EXPECT_EQ(TextContrast::cutTexts(prompt->contentItem()).join(u'\n'), QString());
        EXPECT_EQ(prompt->width(), width);
    }
    L10n::shared()->setPreference(QStringLiteral("en"));
    model->setPrompt(AppModel::Prompt::none());
}

namespace {

// What a screen reader would get wrong in a window, read through Qt's
// accessibility interfaces (the ones its AT-SPI bridge serves): a button whose
// label inside repeats its name (said twice), a field without a name.
// Headings and password fields it meets are noted in `seen` ("heading: Calendars").
// (Qt 6.4 reports no Qt Quick item disabled, whatever the item says: that
// state cannot be checked here.)
QString accessibilityProblems(QWindow *window, QStringList *seen = nullptr)
{
    QString problems;
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        // What is hidden is not read.
        if (!node || !node->isValid() || node->state().invisible)
            return;
        const QString name = node->text(QAccessible::Name);
        const QAccessible::Role role = node->role();
        const QAccessible::State state = node->state();
        if (role == QAccessible::Button && !name.isEmpty()) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (child && child->text(QAccessible::Name) == name)
                    problems += QStringLiteral("  button \"%1\" repeats its name in a child\n").arg(name);
            }
        }
        if (role == QAccessible::EditableText && name.isEmpty())
            problems += QStringLiteral("  a field without a name\n");
        if (seen) {
            if (role == QAccessible::Heading)
                seen->append(QStringLiteral("heading: ") + name);
            if (state.passwordEdit)
                seen->append(QStringLiteral("password: ") + name);
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return problems;
}

} // namespace

// Each window as assistive technology reads it: every button says its name
// once, fields (the password too) have names, titles are headings.
TEST_F(WindowLookTest, AssistiveTechnologyReadsEachWindowRightly)
{
    QAccessible::setActive(true);
    launch(false);
    scenes = std::make_unique<ShellScenes>(model.get());
    scenes->start(false);

    scenes->openSetup();
    RootWindow *setup = scenes->setupWindow();
    auto *flow = setup->view()->property("flow").value<QObject *>();
    ASSERT_NE(flow, nullptr);
    QMetaObject::invokeMethod(flow, "move", Q_ARG(int, 1));
    ASSERT_TRUE(eventually([&] { return QmlScene::find(setup->view(), "passwordField"); }));
    grab(setup, QStringLiteral("a11y-signin"));
    QStringList seen;
    EXPECT_EQ(accessibilityProblems(setup, &seen), QString());
    EXPECT_TRUE(seen.contains(QStringLiteral("password: Password"))) << qPrintable(seen.join(u'\n'));
    EXPECT_TRUE(seen.contains(QStringLiteral("heading: ")
                              + QmlScene::find(setup->view(), "headerTitle")->property("text").toString()))
        << qPrintable(seen.join(u'\n'));
    setup->hide();

    scenes->openSettings();
    RootWindow *settings = scenes->settingsWindow();
    seen.clear();
    for (int tab = 0; tab < 5; ++tab) {
        SCOPED_TRACE(tab);
        settings->view()->setProperty("currentIndex", tab);
        grab(settings, QStringLiteral("a11y-settings-%1").arg(tab));
        EXPECT_EQ(accessibilityProblems(settings, &seen), QString());
    }
    // The sections' headers, the calendar tab's own too.
    EXPECT_TRUE(seen.contains(QStringLiteral("heading: Detect meetings"))
                && seen.contains(QStringLiteral("heading: Calendars")))
        << qPrintable(seen.join(u'\n'));
    settings->close();

    scenes->openFeedback();
    grab(scenes->feedbackWindow(), QStringLiteral("a11y-feedback"));
    EXPECT_EQ(accessibilityProblems(scenes->feedbackWindow()), QString());
    scenes->feedbackWindow()->close();

    expectReadable(scenes->menuWindow(), QStringLiteral("a11y-menu"));
    EXPECT_EQ(accessibilityProblems(scenes->menuWindow()), QString());
}
