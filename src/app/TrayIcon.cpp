#include "app/TrayIcon.h"

#include <QAction>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>

#include "recording/MeetingRecorder.h"
#include "service/L10n.h"
#include "service/Palette.h"

namespace {

constexpr int sizes[] = {16, 22, 24, 32, 48, 64};

// Our own glyph, for a desktop whose icon theme lacks the installed symbolic
// one (a run from the build folder): drawn in the panel's foreground colour,
// the recording one with a red dot. Painted at the size the tray asks for when
// it asks, rather than at every size while the app starts.
class GlyphEngine final : public QIconEngine
{
public:
    GlyphEngine(bool dark, bool recording) : m_dark(dark), m_recording(recording) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const QIcon source(m_dark ? QStringLiteral(":/qt/qml/Brevanto/tray-dark.svg")
                                  : QStringLiteral(":/qt/qml/Brevanto/tray-light.svg"));
        // A missing artwork paints nothing: the icon is then empty, never an error.
        source.paint(painter, rect);
        if (m_recording) {
            const qreal r = std::min(rect.width(), rect.height()) * 0.2;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(0xE5, 0x48, 0x3D));
            painter->drawEllipse(QPointF(rect.right() + 1 - r - 0.5, rect.top() + r + 0.5), r, r);
            painter->restore();
        }
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // The sizes a StatusNotifierItem host is handed.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> out;
        for (int size : sizes)
            out.append(QSize(size, size));
        return out;
    }

    QIconEngine *clone() const override { return new GlyphEngine(m_dark, m_recording); }

private:
    const bool m_dark;
    const bool m_recording;
};

QIcon fallback(bool dark, bool recording)
{
    return QIcon(new GlyphEngine(dark, recording));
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
    m_themeLookup.setSingleShot(true);
    m_themeLookup.setInterval(themeLookupDelay);
    connect(&m_themeLookup, &QTimer::timeout, this, [this] {
        m_themeConsulted = true;
        update();
    });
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
    // The icon theme is consulted a moment after the icon went to the tray:
    // finding a name in it reads the theme's whole index (hicolor's is some
    // 50 kB), which at start would hold the icon up by several milliseconds.
    // Our own glyph stands in until then.
    if (!m_themeConsulted && !m_themeLookup.isActive())
        m_themeLookup.start();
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
    const bool dark = Palette::shared()->isDark();
    m_icon.setIcon(m_themeConsulted ? artwork(dark, m_full) : fallback(dark, m_full));
    m_icon.setToolTip(title);
    retranslateMenu();
    Q_EMIT changed();
}

void TrayIcon::retranslateMenu()
{
    m_open->setText(L10n::shared()->translate(u"Open Brevanto"));
    m_quit->setText(L10n::shared()->translate(u"Quit Brevanto"));
}
