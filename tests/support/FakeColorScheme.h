#pragma once

#include "platform/ColorScheme.h"

// A desktop whose colour scheme the test sets.
class FakeColorScheme : public ColorScheme
{
public:
    bool isDark() const override { return m_dark; }

    void setDark(bool dark)
    {
        if (dark == m_dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark = false;
};
