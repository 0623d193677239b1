#include "app/RootWindow.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcWindows, "digital.ozr.brevanto.app.windows")

RootWindow::RootWindow(QQmlEngine *engine, QString component, QVariantMap initial, QWindow *parent)
    : QQuickWindow(parent), m_engine(engine), m_component(std::move(component)), m_initial(std::move(initial))
{
}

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
    const QSize size(qCeil(qMax<qreal>(1, m_view->implicitWidth())), qCeil(qMax<qreal>(1, m_view->implicitHeight())));
    if (m_fixed) {
        setMinimumSize(size);
        setMaximumSize(size);
    } else {
        setMinimumSize(QSize(qMin(size.width(), 240), qMin(size.height(), 160)));
    }
    if (m_fixed || !isVisible())
        resize(size);
    // The view fills the window (a user may make an ordinary window larger).
    m_view->setSize(QSizeF(qMax(size.width(), width()), qMax(size.height(), height())));
    emit contentSizeChanged();
}

bool RootWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close)
        emit closed();
    if (event->type() == QEvent::Resize && m_view)
        QMetaObject::invokeMethod(this, [this] {
            if (m_view)
                m_view->setSize(QSizeF(qMax<qreal>(width(), m_view->implicitWidth()),
                                       qMax<qreal>(height(), m_view->implicitHeight())));
        }, Qt::QueuedConnection);
    return QQuickWindow::event(event);
}
