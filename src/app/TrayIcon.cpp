#include "app/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>

#include "recording/MeetingRecorder.h"
#include "service/L10n.h"
#include "service/Palette.h"

namespace {

constexpr int sizes[] = {16, 22, 24, 32, 48, 64};

// Our own glyph, for a desktop whose icon theme lacks the installed symbolic
// one (a run from the build folder): drawn in the panel's foreground colour,
// the recording one with a red dot.
QIcon fallback(bool dark, bool recording)
{
    const QIcon source(dark ? QStringLiteral(":/qt/qml/Brevanto/tray-dark.svg")
                            : QStringLiteral(":/qt/qml/Brevanto/tray-light.svg"));
    QIcon icon;
    for (int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // A missing artwork paints nothing: the icon is then empty, never an error.
        source.paint(&painter, QRect(0, 0, size, size));
        if (recording) {
            const qreal r = size * 0.2;
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xE5, 0x48, 0x3D));
            painter.drawEllipse(QPointF(size - r - 0.5, r + 0.5), r, r);
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon TrayIcon::artwork(bool dark, bool recording)
{
    // The symbolic icons of the icon theme: the panel (a StatusNotifierItem
    // host, GNOME's AppIndicator extension) colours them to suit itself.
    const QString name = recording ? QStringLiteral("digital.ozr.brevanto-recording-symbolic")
                                   : QStringLiteral("digital.ozr.brevanto-symbolic");
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return fallback(dark, recording);
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayIcon::TrayIcon(MeetingRecorder *recorder, QObject *parent) : QObject(parent), m_recorder(recorder)
{
    m_menu = new QMenu();
    m_open = m_menu->addAction(QString(), this, &TrayIcon::openRequested);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QString(), this, &TrayIcon::quitRequested);
    m_icon.setContextMenu(m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT menuToggleRequested();
    });
    if (m_recorder)
        connect(m_recorder, &MeetingRecorder::stateChanged, this, &TrayIcon::update);
    connect(L10n::shared(), &L10n::codeChanged, this, &TrayIcon::update);
    connect(Palette::shared(), &Palette::appearanceChanged, this, &TrayIcon::update);
    update();
}

TrayIcon::~TrayIcon()
{
    m_icon.hide();
    delete m_menu;
}

void TrayIcon::show()
{
    m_icon.show();
}

QRect TrayIcon::geometry() const
{
    return m_icon.geometry();
}

QString TrayIcon::toolTip() const
{
    return m_icon.toolTip();
}

void TrayIcon::update()
{
    const auto state = m_recorder ? m_recorder->state() : MeetingRecorder::State::idle;
    QString title;
    switch (state) {
    case MeetingRecorder::State::idle:
        title = L10n::shared()->translate(u"Brevanto");
        break;
    case MeetingRecorder::State::recording:
        title = L10n::shared()->translate(u"Recording");
        break;
    case MeetingRecorder::State::paused:
        title = L10n::shared()->translate(u"Paused");
        break;
    }
    m_full = state == MeetingRecorder::State::recording;
    m_icon.setIcon(artwork(Palette::shared()->isDark(), m_full));
    m_icon.setToolTip(title);
    retranslateMenu();
    Q_EMIT changed();
}

void TrayIcon::retranslateMenu()
{
    m_open->setText(L10n::shared()->translate(u"Open Brevanto"));
    m_quit->setText(L10n::shared()->translate(u"Quit Brevanto"));
}
