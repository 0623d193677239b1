#pragma once

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "support/ScreenshotSheet.h"
#include "AccountsFixture.h"
#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "accounts/WebLinks.h"
#include "service/Palette.h"
#include "support/FakeColorScheme.h"
#include "support/QmlScene.h"

// A link opener that only records: the views' web links must not start the
// desktop's browser in a test.
class RecordingBrowser final : public BrowserLauncher
{
public:
    QList<QUrl> opened;
    bool open(const QUrl &url) override
    {
        opened.append(url);
        // Reports success, so the caller takes the link as opened.
        return true;
    }
};

// One account view in a real (offscreen) window, driven by mouse and keyboard,
// against the stand-in service.
class AccountViewTest : public AccountsTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it creates the client that the auth store is built on.
        AccountsTest::SetUp();
        auth = std::make_unique<AuthStore>(client.get(), &clock, SecureRandom::system());
        // Both calls hand out addresses of members, so TearDown() has to clear them before the
        // fixture is destroyed.
        WebLinks::setBrowser(&links);
        Palette::shared()->setScheme(&desktop);
    }

    void TearDown() override
    {
        // The scene goes first, while the store and session its view was given still exist.
        scene.reset();
        WebLinks::setBrowser(nullptr);
        Palette::shared()->setScheme(nullptr);
        // A palette with no colours set undoes what setDark() gave the application.
        QGuiApplication::setPalette(QPalette());
        L10n::shared()->setPreference(QStringLiteral("en"));
        AccountsTest::TearDown();
    }

    // Loads `Type { store: ...; webAuthSession: ... }` and shows it, active, so
    // keys reach it.
    QQuickItem *load(const char *type, QObject *store, int width = 380)
    {
        // Kept for shoot(), which resizes the window to this width for each picture.
        m_width = width;
        scene->window().resize(width, scene->window().height());
        // For a width of 380 the QML reads `Type { width: 380; height: Math.max(implicitHeight,
        // 200) }`, so a view with little or no height of its own still gets 200.
        const QByteArray qml = QByteArray("import QtQuick\nimport Brevanto\n") + type
                               + " { width: " + QByteArray::number(width) + "; height: Math.max(implicitHeight, 200) }";
        view = scene->load(qml, {{QStringLiteral("store"), QVariant::fromValue(store)},
                                 {QStringLiteral("webAuthSession"), QVariant::fromValue(&session)}});
        // When loading fails no window is shown and null is returned, so callers have to check the
        // result.
        if (view) {
            scene->window().show();
            scene->window().requestActivate();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&scene->window()));
        }
        return view;
    }

    // The window's root item: the view and the overlay its dialogs open in.
    QQuickItem *top()
    {
        return scene->window().contentItem()->parentItem() ? scene->window().contentItem()->parentItem()
                                                           : scene->window().contentItem();
    }

    // A missing item is recorded as a failure, yet the test runs on and gets null. text(), type()
    // and hasFocus() use the result directly, so the name must exist for them.
    QQuickItem *item(const char *name)
    {
        QQuickItem *found = QmlScene::find(top(), QString::fromLatin1(name));
        EXPECT_TRUE(found) << "no item " << name;
        return found;
    }

    // Unlike item(), a missing item is simply false here, so a test can ask for something that
    // must be absent.
    bool shows(const char *name)
    {
        QQuickItem *found = QmlScene::find(top(), QString::fromLatin1(name));
        return found && found->isVisible();
    }

    // A dialog of the view (a popup, not an item), by objectName.
    QObject *popup(const char *name)
    {
        // Searches the QObject children of the view; before load() there is no view and the result
        // is null.
        QObject *found = view ? view->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(found) << "no popup " << name;
        return found;
    }
    // A popup counts as opened only when its enter transition has finished, so a test may have to
    // wait for this. A missing popup counts as closed.
    bool popupOpen(const char *name)
    {
        QObject *found = view ? view->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
        return found && found->property("opened").toBool();
    }

    QString text(const char *name) { return item(name)->property("text").toString(); }

    void click(const char *name)
    {
        QQuickItem *target = item(name);
        // A missing, hidden or disabled target ends this helper before any event is sent; the
        // calling test itself goes on.
        ASSERT_TRUE(target && target->isVisible() && target->isEnabled()) << name << " cannot be clicked";
        // Layouts settle when the window polishes; click where the item ends up.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&scene->window()));
        // An item of 100 x 40 at scene position (20, 10) is clicked at (70, 30).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&scene->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Focus is set in code, not by a click, and text already in the field is not cleared first.
    void type(const char *field, const QString &keys)
    {
        item(field)->forceActiveFocus();
        typeKeys(keys);
    }

    // Types ASCII text into the item with the keyboard focus, key by key.
    void typeKeys(const QString &keys)
    {
        for (const QChar c : keys)
            QTest::keyClick(&scene->window(), c.toLatin1());
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&scene->window(), key, modifiers); }

    bool hasFocus(const char *name) { return item(name)->hasActiveFocus(); }

    // Saves the view in light and dark, English and German, under
    // <build>/screenshots/accounts/<name>-<light|dark>-<en|de>.png, and leaves it
    // light and English.
    void shoot(const QString &name)
    {
        const QString dir = QStringLiteral(BREVANTO_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        // Filled in the order English light, English dark, German light, German dark.
        QList<QImage> shots;
        for (const char *language : {"en", "de"}) {
            L10n::shared()->setPreference(QString::fromLatin1(language));
            for (bool dark : {false, true}) {
                setDark(dark);
                // Pending events and a polish come before the resize, because the new language may
                // change the implicit height that the window is sized by. The second polish then
                // lays the view out at its final size.
                QCoreApplication::processEvents();
                QQuickTest::qWaitForPolish(&scene->window());
                // The floor of 200 is the one load() uses: an implicit height of 150 gives a
                // window 204 high.
                scene->window().resize(m_width, int(std::max<qreal>(view->implicitHeight(), 200)) + 4);
                QQuickTest::qWaitForPolish(&scene->window());
                const QImage image = scene->grab(name);
                image.save(QStringLiteral("%1/%2-%3-%4.png").arg(dir, name, dark ? "dark" : "light", language));
                shots.append(image);
            }
        }
        saveScreenshotSheet(shots, QStringLiteral("%1/sheet-%2.png").arg(dir, name));
        setDark(false);
        L10n::shared()->setPreference(QStringLiteral("en"));
    }

    void setDark(bool dark)
    {
        // The fake scheme feeds the app's own Palette, the application palette feeds Qt's
        // controls; both have to change together or a view mixes light and dark.
        desktop.setDark(dark);
        QPalette palette;
        if (dark) {
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
                palette.setColor(role, role == QPalette::Base ? QColor(0x1F, 0x1F, 0x1F) : QColor(0x33, 0x33, 0x33));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
            // Setting a role without a group covers the disabled group too, so these colours have
            // to come after the loop above or they would be overwritten.
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
            palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
        }
        // For light the palette is still empty here, which takes earlier dark colours back.
        QGuiApplication::setPalette(palette);
        scene->window().setColor(dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF4, 0xF4, 0xF4));
    }

    // Signs in through the service, as a finished sign-in would leave the store.
    void signInAs(const QString &login, const QString &password)
    {
        ASSERT_TRUE(awaitTask(auth->signIn(login, password)).ok());
    }

    // Holds a plain pointer to the base's client, which is destroyed after it.
    std::unique_ptr<AuthStore> auth;
    RecordingBrowser links;
    FakeColorScheme desktop;
    // Declared after the store, so it is destroyed before it even without TearDown().
    std::unique_ptr<QmlScene> scene = std::make_unique<QmlScene>(QSize(380, 560));
    // Set by load(); null before that and after a failed load.
    QQuickItem *view = nullptr;
    int m_width = 380;
};
