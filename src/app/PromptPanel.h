#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class AppModel;
class AppModelPrompt;
class QQmlEngine;
class RootWindow;

// Puts the coordinator's question in a floating panel at the top centre of the
// primary screen that never takes the keyboard from the app the user works in.
// Each question gets a fresh view (its countdown and pickers start afresh);
// no question hides the panel and drops it.
class PromptPanel : public QObject
{
    Q_OBJECT

public:
    // `engine` gives the shared QML engine when the first question needs it.
    explicit PromptPanel(std::function<QQmlEngine *()> engine, QObject *parent = nullptr);
    ~PromptPanel() override;

    // Shows the coordinator's question; none hides the panel.
    void show(const AppModelPrompt &prompt, AppModel *model);
    void hide();

    // The panel window while a question shows; null otherwise.
    RootWindow *window() const { return m_window; }

private:
    std::function<QQmlEngine *()> m_engine;
    QPointer<RootWindow> m_window;
};
