/*
 * Turns the current question into a set of initial properties for the PromptView and shows it in
 * one floating window. The window is made at the first question and reused for the next ones until
 * hide() drops it. The QPointer m_window is null whenever no panel exists.
 */
#include "app/PromptPanel.h"

#include <QQuickItem>

#include "app/AppModel.h"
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
    // Deletion waits for the event loop, as the call may come from a handler inside the window.
    // Clearing the pointer at once makes the next show() build a new window instead of reviving
    // this one.
    m_window->deleteLater();
    m_window = nullptr;
}

void PromptPanel::show(const AppModelPrompt &prompt, AppModel *model)
{
    if (prompt.isNone() || !model) {
        hide();
        return;
    }
    const std::optional<CallApp> &callApp = prompt.app();
    // The quiet time the still-in-meeting question names is the check's own.
    const auto quiet = prompt.reason() == StillInMeetingCheck::Reason::away ? StillInMeetingCheck::quietWhileAway
                                                                            : StillInMeetingCheck::quietLimit;
    // The view gets plain values, with empty text and false when no call app is known. The quiet
    // time is cut to whole minutes: 150 seconds would give 2.
    const QVariantMap initial{
        {QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(model))},
        {QStringLiteral("kind"), int(prompt.kind())},
        {QStringLiteral("app"), prompt.appName()},
        {QStringLiteral("appName"), callApp ? callApp->displayName() : QString()},
        {QStringLiteral("reason"), prompt.reasonName()},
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
    // Placed after the rebuild, because the centre depends on the window's current width.
    FloatingWindow::placeAtTopCentre(m_window);
    m_window->show();
}
