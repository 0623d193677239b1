#include "app/RootWindow.h"

#include "app/AppLog.h"
#include "platform/ColorScheme.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QPalette>
#include <QQuickItem>
#include <QScreen>

RootWindow::RootWindow(QQmlEngine *engine, QString component, QVariantMap initial, QWindow *parent)
    : QQuickWindow(parent), m_engine(engine), m_component(std::move(component)), m_initial(std::move(initial))
{}

RootWindow::~RootWindow()
{
    delete m_view;
}

QQuickItem *RootWindow::view()
{
    if (!m_view)
        rebuild(m_initial);
    return m_view;
}

QQuickItem *RootWindow::rebuild(const QVariantMap &initial)
{
    m_initial = initial;
    delete m_view;
    // Every view of the module lies flat under its resource prefix.
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Brevanto/%1.qml").arg(m_component)));
    QObject *object = component.isReady() ? component.createWithInitialProperties(initial) : nullptr;
    m_view = qobject_cast<QQuickItem *>(object);
    if (!m_view) {
        qCWarning(lcWindows) << "could not build" << m_component << component.errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(m_view, QQmlEngine::CppOwnership);
    m_view->setParentItem(contentItem());
    applyPalette();
    connect(m_view, &QQuickItem::implicitWidthChanged, this, &RootWindow::fitToContent);
    connect(m_view, &QQuickItem::implicitHeightChanged, this, &RootWindow::fitToContent);
    fitToContent();
    return m_view;
}

void RootWindow::callView(const char *function)
{
    QQuickItem *item = view();
    if (item && item->metaObject()->indexOfMethod(QByteArray(function) + "()") >= 0)
        QMetaObject::invokeMethod(item, function);
}

void RootWindow::fitToContent()
{
    if (!m_view)
        return;
    QSize size(qCeil(qMax<qreal>(1, m_view->implicitWidth())), qCeil(qMax<qreal>(1, m_view->implicitHeight())));
    // Never taller or wider than the screen (or the room given): a view with
    // more content scrolls.
    if (QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    if (m_room.isValid())
        size = size.boundedTo(m_room);
    if (m_fixed) {
        setMinimumSize(size);
        setMaximumSize(size);
    } else {
        setMinimumSize(QSize(qMin(size.width(), 240), qMin(size.height(), 160)));
    }
    if (m_fixed || !isVisible())
        resize(size);
    else if (width() < size.width() || height() < size.height())
        resize(size.expandedTo(this->size())); // content that grew is shown, not cut off
    // The view fills the window exactly, so content taller than it scrolls
    // inside the view instead of running past the window's edge.
    m_view->setSize(QSizeF(width(), height()));
    Q_EMIT contentSizeChanged();
}

void RootWindow::setRoom(const QSize &room)
{
    if (room == m_room)
        return;
    m_room = room;
    fitToContent();
}

void RootWindow::startMove()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        startSystemMove();
        return;
    }
    // From the press's own position: the pointer may have moved on since.
    m_grabOffset = m_lastPress - position();
    m_following = true;
}

namespace {

struct PaletteRole
{
    const char *name;
    QPalette::ColorRole role;
};

const PaletteRole paletteRoles[] = {
    {"window", QPalette::Window},
    {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternateBase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},
    {"brightText", QPalette::BrightText},
    {"placeholderText", QPalette::PlaceholderText},
    {"highlight", QPalette::Highlight},
    {"highlightedText", QPalette::HighlightedText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
    {"toolTipBase", QPalette::ToolTipBase},
    {"toolTipText", QPalette::ToolTipText},
    {"link", QPalette::Link},
    {"linkVisited", QPalette::LinkVisited},
};

} // namespace

// Qt Quick Controls gives the controls of a window the style's own fixed
// palette until the application palette next changes, so a window built while
// the desktop was dark showed near-black text on dark, and so did any view
// loaded into a window later. Set on the view, the application palette is
// inherited by everything in it, whenever it is made.
void RootWindow::applyPalette()
{
    if (!m_view)
        return;
    const QPalette palette = QGuiApplication::palette();
    for (const auto &[group, name] : {std::pair{QPalette::Active, "active"}, std::pair{QPalette::Inactive, "inactive"},
                                      std::pair{QPalette::Disabled, "disabled"}}) {
        for (const PaletteRole &role : paletteRoles) {
            const QString path = QStringLiteral("palette.%1.%2").arg(QLatin1String(name), QLatin1String(role.name));
            QQmlProperty(m_view, path).write(palette.color(group, role.role));
        }
    }
}

bool RootWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_lastPress = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        break;
    case QEvent::MouseMove:
        if (m_following)
            setPosition(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_grabOffset);
        break;
    case QEvent::MouseButtonRelease:
        m_following = false;
        break;
    default:
        break;
    }
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyPalette();
    if (event->type() == QEvent::Close)
        Q_EMIT closed();
    if (event->type() == QEvent::Resize && m_view)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_view)
                    m_view->setSize(QSizeF(width(), height()));
            },
            Qt::QueuedConnection);
    return QQuickWindow::event(event);
}
