#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A browser flow (single sign-on, calendar connection) that failed on this
// machine rather than at the service: no secure random bytes, no browser, no
// way to receive the browser's answer, an address we will not open, or a flow
// the user abandoned. `message()` is the user's text in the interface language.
class BrowserFlowError : public std::exception
{
public:
    enum class Kind {
        NoSecureRandom,
        NoBrowser,
        NoCallback,
        UnsafeAddress,
        TimedOut,
        AccountChanged, // the signed-in user changed while the browser was open
    };

    explicit BrowserFlowError(Kind kind);
    Kind kind() const { return m_kind; }
    QString message() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};
