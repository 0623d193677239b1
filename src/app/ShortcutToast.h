#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>

class Clock;

// The short message that confirms an action the user started without looking
// at a window (above all the global shortcut), or that tells of a recording that
// stopped by itself. This is its model; the shell's toast window binds to it and
// announces each text to assistive technology. Every show() replaces the one
// shown and restarts its time; the toast hides itself after 2 s, 4 s for an
// error. Main thread only.
class ShortcutToast : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The coordinator owns the one toast")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString systemImage READ systemImage NOTIFY changed)
    Q_PROPERTY(bool isError READ isError NOTIFY changed)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    static constexpr std::chrono::seconds shownFor{2};
    static constexpr std::chrono::seconds errorShownFor{4};

    // Null: the process's own clock.
    explicit ShortcutToast(Clock *clock = nullptr, QObject *parent = nullptr);

    // `text` is already in the interface language; it is shown unchanged.
    // `systemImage` names the symbol shown before it.
    Q_INVOKABLE void show(const QString &text, const QString &systemImage, bool isError);
    Q_INVOKABLE void hide();

    QString text() const { return m_text; }
    QString systemImage() const { return m_systemImage; }
    bool isError() const { return m_isError; }
    bool isVisible() const { return m_visible; }

Q_SIGNALS:
    // A new message (emitted at every show(), also for the same text, so the
    // window announces it again).
    void changed();
    void visibleChanged();

private:
    void setVisible(bool visible);

    Clock *m_clock;
    QString m_text;
    QString m_systemImage;
    bool m_isError = false;
    bool m_visible = false;
    quint64 m_generation = 0; // tells the pending hide of an older toast from the current one
};
