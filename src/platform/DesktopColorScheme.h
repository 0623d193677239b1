#pragma once

#include <QDBusVariant>
#include <optional>

#include "platform/ColorScheme.h"

// The desktop's colour scheme: the "color-scheme" setting of the XDG desktop
// portal (GNOME, KDE and others publish it there), followed through the portal's
// change signal. Without a portal, or when the portal states no preference, the
// lightness of the application palette's window colour decides, which follows
// the platform theme (KDE, qt6ct, GTK theme hints).
class DesktopColorScheme : public ColorScheme
{
    Q_OBJECT

public:
    // The portal's values of "color-scheme".
    enum class Preference : uint { None = 0, Dark = 1, Light = 2 };

    explicit DesktopColorScheme(QObject *parent = nullptr);

    bool isDark() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readPortal();
    void setPortalValue(const QVariant &value);
    void reevaluate();
    static bool paletteIsDark();

    std::optional<Preference> m_portal;
    bool m_dark = false;
};
