#include "app/PromptPanel.h"

#include <QQuickItem>

#include "app/FloatingWindow.h"
#include "app/RootWindow.h"
#include "recording/CallApp.h"
#include "recording/StillInMeetingCheck.h"

PromptPanel::PromptPanel(std::function<QQmlEngine *()> engine, QObject *parent)
    : QObject(parent), m_engine(std::move(engine))
{}

PromptPanel::~PromptPanel()
{
    delete m_window;
}

void PromptPanel::hide()
{
    if (!m_window)
        return;
    m_window->hide();
    m_window->deleteLater();
    m_window = nullptr;
}

void PromptPanel::show(int kind, const QString &app, const QString &reason, QObject *model)
{
    if (kind == 0 || !model) {
        hide();
        return;
    }
    const auto callApp = CallApp::fromRawValue(app);
    // The quiet time the still-in-meeting question names is the check's own.
    const auto quiet =
        reason == QLatin1String("away") ? StillInMeetingCheck::quietWhileAway : StillInMeetingCheck::quietLimit;
    const QVariantMap initial{
        {QStringLiteral("model"), QVariant::fromValue(model)},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("app"), app},
        {QStringLiteral("appName"), callApp ? callApp->displayName() : app},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("browser"), callApp && callApp->isBrowser()},
        {QStringLiteral("quietMinutes"), int(std::chrono::duration_cast<std::chrono::minutes>(quiet).count())},
    };
    if (!m_window) {
        m_window = new RootWindow(m_engine(), QStringLiteral("PromptView"), initial);
        m_window->setObjectName(QStringLiteral("promptPanel"));
        m_window->setColor(Qt::transparent);
        m_window->setTitle(QStringLiteral("Brevanto"));
        FloatingWindow::prepare(m_window, false);
        m_window->setFixedToContent(true);
    }
    // A fresh view for each question; the panel fits it and returns to the top centre.
    m_window->rebuild(initial);
    FloatingWindow::placeAtTopCentre(m_window);
    m_window->show();
}
