#include "app/ShellScenes.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <malloc.h>

#include "app/AppLog.h"
#include "app/AppModel.h"
#include "app/PromptPanel.h"
#include "app/RootWindow.h"
#include "app/ShortcutToast.h"
#include "app/ToastWindow.h"
#include "app/TrayIcon.h"
#include "recording/MeetingRecorder.h"
#include "service/L10n.h"
#include "service/Palette.h"

namespace {

constexpr int menuMargin = 8;

} // namespace

ShellScenes::ShellScenes(AppModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    // Nothing of Qt Quick is made before a window shows: the tray icon comes first.
    Palette::shared()->applyToApplication();

    m_prompt = new PromptPanel([this] { return engine(); }, this);
    m_toast = new ToastWindow([this] { return engine(); }, m_model ? m_model->toast() : nullptr, this);
    if (m_model) {
        connect(m_model, &AppModel::promptChanged, this, &ShellScenes::onPromptChanged);
        SetupWindow *setup = m_model->setupWindow();
        connect(setup, &SetupWindow::showRequested, this, &ShellScenes::onSetupShowRequested);
        connect(setup, &SetupWindow::isOpenChanged, this, &ShellScenes::onSetupOpenChanged);
    }
}

ShellScenes::~ShellScenes()
{
    for (RootWindow *window : {m_menu, m_settings, m_feedback, m_setup})
        delete window;
    delete m_prompt;
    m_prompt = nullptr;
    delete m_toast;
    m_toast = nullptr;
}

QQmlEngine *ShellScenes::engine()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        L10n::shared()->registerEngine(m_engine.get());
        Palette::primeControls(m_engine.get());
    }
    return m_engine.get();
}

RootWindow *ShellScenes::makeWindow(const QString &component, const QString &title)
{
    auto *window = new RootWindow(
        engine(), component, {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(m_model.data()))}});
    window->setTitle(title);
    window->setColor(QGuiApplication::palette().color(QPalette::Window));
    connect(Palette::shared(), &Palette::appearanceChanged, window,
            [window] { window->setColor(QGuiApplication::palette().color(QPalette::Window)); });
    // A window's first frame builds its shader programs and uploads its glyphs
    // through large temporary buffers, mostly on the render thread. The C library
    // keeps what they freed in its arenas, and an app that then idles in the tray
    // for hours would hold those megabytes for nothing: hand them back once.
    connect(
        window, &QQuickWindow::frameSwapped, this, [] { malloc_trim(0); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return window;
}

void ShellScenes::start(bool trayAvailable)
{
    m_hasTray = trayAvailable;
    if (m_hasTray) {
        MeetingRecorder *recorder = m_model ? m_model->recorder() : nullptr;
        m_tray = std::make_unique<TrayIcon>(recorder);
        connect(m_tray.get(), &TrayIcon::menuToggleRequested, this, &ShellScenes::toggleMenu);
        connect(m_tray.get(), &TrayIcon::openRequested, this, &ShellScenes::activate);
        connect(m_tray.get(), &TrayIcon::quitRequested, this, &ShellScenes::quitRequested);
        m_tray->show();
    } else {
        qCInfo(lcWindows) << "the desktop has no system tray (on GNOME, the AppIndicator extension adds one);"
                             " the menu opens as a window at every launch instead";
        activate();
    }
    onPromptChanged();
}

RootWindow *ShellScenes::menuWindow()
{
    if (m_menu)
        return m_menu;
    m_menu = makeWindow(QStringLiteral("MenuContent"), QStringLiteral("Brevanto"));
    m_menu->setObjectName(QStringLiteral("menuWindow"));
    // A popup only where the tray host says where its icon is (an XEmbed tray).
    // A StatusNotifierItem host does not tell the toolkit, and anywhere else
    // would be a guess: there the menu is an ordinary window the desktop places.
    m_menuByIcon = m_hasTray && m_tray && m_tray->geometry().isValid();
    if (m_menuByIcon) {
        // A popup by the icon: no frame, above the others, gone when it loses the focus.
        m_menu->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_menu->setFixedToContent(true);
        if (QQuickItem *view = m_menu->view())
            view->setProperty("framed", true);
        // A menu that grows while open (a warning above Stop) keeps the edge
        // by the icon where it was: above a bottom panel it grows upwards
        // instead of over the icon and off the screen.
        connect(m_menu, &QWindow::heightChanged, this, [this] {
            if (m_menu->isVisible())
                placeMenu();
        });
        connect(m_menu, &QWindow::activeChanged, this, [this] {
            if (!m_menu->isActive() && m_menu->isVisible() && m_menuByIcon) {
                m_menu->hide();
                m_menuClosedByFocus.start();
            }
        });
    }
    if (QQuickItem *view = m_menu->view()) {
        connect(view, SIGNAL(openSettingsRequested()), this, SLOT(openSettings()));
        connect(view, SIGNAL(openFeedbackRequested()), this, SLOT(openFeedback()));
        connect(view, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
        connect(view, SIGNAL(closeRequested()), m_menu, SLOT(hide()));
    }
    return m_menu;
}

void ShellScenes::placeMenu()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    if (icon.isValid()) {
        if (QScreen *at = QGuiApplication::screenAt(icon.center()))
            screen = at;
    }
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QPoint position;
    if (icon.isValid()) {
        // Under the icon when it sits in the upper half of the screen, above it
        // otherwise; between the icon's panel and the far edge of the room the
        // desktop leaves, never over the panel: a taller menu scrolls.
        const bool below = icon.center().y() < screen->geometry().center().y();
        const int top = below ? std::max(available.top(), icon.bottom() + 1 + menuMargin / 2) : available.top();
        const int bottom = below ? available.bottom() : std::min(available.bottom(), icon.top() - 1 - menuMargin / 2);
        m_menu->setRoom(QSize(available.width(), std::max(1, bottom - top + 1)));
        const QSize size = m_menu->size();
        position = QPoint(icon.center().x() - size.width() / 2, below ? top : bottom + 1 - size.height());
    } else {
        position = QPoint(available.right() + 1 - m_menu->width() - menuMargin, available.top() + menuMargin);
    }
    const QSize size = m_menu->size();
    position.setX(
        std::clamp(position.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
    position.setY(
        std::clamp(position.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    m_menu->setPosition(position);
}

void ShellScenes::activate()
{
    RootWindow *menu = menuWindow();
    if (m_menuByIcon)
        placeMenu();
    menu->callView("opened");
    menu->show();
    menu->raise();
    menu->requestActivate();
}

void ShellScenes::toggleMenu()
{
    RootWindow *menu = menuWindow();
    if (menu->isVisible()) {
        menu->hide();
        return;
    }
    if (m_menuClosedByFocus.isValid() && m_menuClosedByFocus.elapsed() < 300) {
        m_menuClosedByFocus.invalidate();
        return;
    }
    activate();
}

void ShellScenes::openSettings()
{
    if (!m_settings) {
        m_settings = makeWindow(QStringLiteral("SettingsView"), L10n::shared()->translate(u"Brevanto Settings"));
        m_settings->setObjectName(QStringLiteral("settingsWindow"));
        connect(L10n::shared(), &L10n::codeChanged, m_settings,
                [this] { m_settings->setTitle(L10n::shared()->translate(u"Brevanto Settings")); });
        if (QQuickItem *view = m_settings->view())
            connect(view, SIGNAL(openFeedbackRequested()), this, SLOT(openFeedback()));
    }
    if (m_menu && m_menuByIcon)
        m_menu->hide();
    m_settings->show();
    m_settings->raise();
    m_settings->requestActivate();
}

void ShellScenes::openFeedback()
{
    if (!m_feedback) {
        m_feedback = makeWindow(QStringLiteral("FeedbackWindow"), L10n::shared()->translate(u"Give feedback"));
        m_feedback->setObjectName(QStringLiteral("feedbackWindow"));
        m_feedback->setFixedToContent(true);
        connect(L10n::shared(), &L10n::codeChanged, m_feedback,
                [this] { m_feedback->setTitle(L10n::shared()->translate(u"Give feedback")); });
        if (QQuickItem *view = m_feedback->view())
            connect(view, SIGNAL(closeRequested()), m_feedback, SLOT(close()));
    }
    if (m_menu && m_menuByIcon)
        m_menu->hide();
    if (!m_feedback->isVisible())
        m_feedback->callView("opened");
    m_feedback->show();
    m_feedback->raise();
    m_feedback->requestActivate();
}

void ShellScenes::openSetup()
{
    if (!m_setup) {
        m_setup = makeWindow(QStringLiteral("SetupView"), L10n::shared()->translate(u"Set up Brevanto"));
        m_setup->setObjectName(QStringLiteral("setupWindow"));
        m_setup->setFixedToContent(true); // the pages are laid out for one size
        connect(L10n::shared(), &L10n::codeChanged, m_setup,
                [this] { m_setup->setTitle(L10n::shared()->translate(u"Set up Brevanto")); });
        QObject *controller = m_model ? m_model->setupWindow() : nullptr;
        if (QQuickItem *view = m_setup->view()) {
            // The controller closes the window (its isOpen follows); without one the window closes itself.
            QObject *target = controller ? controller : static_cast<QObject *>(m_setup);
            const int close = target->metaObject()->indexOfMethod("close()");
            const int requested = view->metaObject()->indexOfSignal("closeRequested()");
            if (close >= 0 && requested >= 0)
                connect(view, view->metaObject()->method(requested), target, target->metaObject()->method(close));
        }
        // Closed by the window manager: the controller hears of it.
        connect(m_setup, &RootWindow::closed, this, [this] {
            if (m_model)
                m_model->setupWindow()->close();
        });
    }
    if (!m_setup->isVisible() && QGuiApplication::primaryScreen()) {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        m_setup->setPosition(available.center() - QPoint(m_setup->width() / 2, m_setup->height() / 2));
    }
    m_setup->show();
    m_setup->raise();
    m_setup->requestActivate();
}

void ShellScenes::onSetupShowRequested()
{
    openSetup();
}

void ShellScenes::onSetupOpenChanged()
{
    if (m_setup && m_model && !m_model->setupWindow()->isOpen())
        m_setup->hide();
}

void ShellScenes::onPromptChanged()
{
    if (!m_model)
        return;
    m_prompt->show(m_model->prompt(), m_model);
}
