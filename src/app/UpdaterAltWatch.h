#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Tells the update section that the Alt key was held while it was shown: the
// early-channel switch stays out of sight until then. While `active`, it
// watches the app's own key and pointer events (and the keyboard state at the
// moment it becomes active); `seen` only ever turns true. Events pass on
// unchanged.
class UpdaterAltWatch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool seen READ seen NOTIFY seenChanged)

public:
    explicit UpdaterAltWatch(QObject *parent = nullptr);
    ~UpdaterAltWatch() override;

    bool active() const { return m_active; }
    void setActive(bool active);
    bool seen() const { return m_seen; }

Q_SIGNALS:
    void activeChanged();
    void seenChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void see();

    bool m_active = false;
    bool m_seen = false;
};
