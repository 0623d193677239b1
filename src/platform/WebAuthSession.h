#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <exception>

class BrowserLauncher;
class CallbackRouter;
class Clock;

// One browser round trip of a sign-in or calendar connection: opens the start
// address in the browser and waits for the brevanto: address the web flow ends
// on, which the browser hands to `brevanto --callback`, which hands it here.
// The view that shows the flow owns the session and may cancel it.
class WebAuthSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
public:
    // Which flow a callback belongs to; the service ends each flow on its own
    // brevanto://<host>/ address (the one pending session takes any).
    enum class Flow { SignIn, Calendar };
    Q_ENUM(Flow)

    // Long enough for a password manager and a second factor; a browser
    // window the user simply abandoned must not keep the flow open forever.
    static constexpr std::chrono::minutes timeout{15};

    class Error : public std::exception
    {
    public:
        enum class Kind {
            Cancelled,     // the user cancelled, or another session of the flow replaced this one
            TimedOut,      // no callback within `timeout`
            NoBrowser,     // the browser could not be started
            NoCallback,    // the app cannot receive callbacks (no private socket)
            UnsafeAddress, // the start address is not one we open
        };
        explicit Error(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char *what() const noexcept override;

    private:
        Kind m_kind;
    };

    explicit WebAuthSession(QObject *parent = nullptr);
    // For tests: another browser, clock or router.
    WebAuthSession(BrowserLauncher *browser, Clock *clock, CallbackRouter *router, QObject *parent = nullptr);
    ~WebAuthSession() override;

    // Resumes with the callback address; throws Error. `allowLoopbackHttp`
    // lets a development or test service on this machine be opened over http.
    QCoro::Task<QUrl> authenticate(QUrl start, Flow flow, bool allowLoopbackHttp = false);

    // Ends the flow under way (if any) with Error::Kind::Cancelled.
    Q_INVOKABLE void cancel();

    bool isActive() const;

Q_SIGNALS:
    void activeChanged();

private:
    BrowserLauncher *m_browser;
    Clock *m_clock;
    CallbackRouter *m_router;
    QPointer<QObject> m_pending;
};
