#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>

class AuthStore;
class Clock;

// Signing in with an eight-digit code sent by e-mail: ask for a code, verify
// the typed code (which signs in, or says the account still needs a name), and
// create the account with that name. The sign-in view owns one, binds its
// fields and shows the screen of `step`; the requests go through the AuthStore.
class EmailSignIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextUpdated)
    Q_PROPERTY(QString digits READ digits NOTIFY digitsChanged)
    Q_PROPERTY(QString sentTo READ sentTo NOTIFY sentToChanged)
    Q_PROPERTY(int validMinutes READ validMinutes NOTIFY validMinutesChanged)
    Q_PROPERTY(QDateTime resendAt READ resendAt NOTIFY resendAtChanged)
    Q_PROPERTY(bool resent READ resent NOTIFY resentChanged)
    Q_PROPERTY(bool hasName READ hasName NOTIFY nameChanged)
public:
    enum class Step { Email, Code, Name };
    Q_ENUM(Step)

    static constexpr int codeLength = 8;

    explicit EmailSignIn(QObject *parent = nullptr);
    explicit EmailSignIn(Clock *clock, QObject *parent = nullptr);

    Step step() const { return m_step; }
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString codeText() const { return m_codeText; }
    void setCodeText(const QString &text);
    QString digits() const { return m_digits; }
    QString sentTo() const { return m_sentTo; }
    int validMinutes() const { return m_validMinutes; }
    QDateTime resendAt() const { return m_resendAt; }
    bool resent() const { return m_resent; }
    bool hasName() const;

    // Whole seconds until a new code may be asked for (0: now). Counted on the
    // monotonic clock, so a change of the computer's time cannot shorten or
    // stretch the wait.
    Q_INVOKABLE int secondsUntilResend() const;

    // Sends a code to the typed address, or again to `sentTo` from the code screen.
    QCoro::Task<> sendCode(AuthStore &store);
    // After an edit of the code field: keeps the ASCII digits (at most 8) and
    // shows them as "1234 5678". True once, when the digits changed and are complete.
    Q_INVOKABLE bool codeTextChanged();
    // Verifies a complete code; a refused code is emptied for retyping.
    QCoro::Task<> verifyCode(AuthStore &store);
    // Sends the accepted code again with the display name.
    QCoro::Task<> createAccount(AuthStore &store);
    Q_INVOKABLE void useAnotherAddress();

    // The ASCII digits 0-9 of a text, in order; every other character, the
    // digits of other scripts included, is dropped.
    static QString asciiDigits(const QString &text);
    // "1234" stays, "12345678" becomes "1234 5678".
    static QString displayCode(const QString &digits);
    // Minutes a code stays valid, for the code screen: at least 1.
    static int minutesValid(qint64 expiresInSeconds);

Q_SIGNALS:
    void stepChanged();
    void emailChanged();
    void nameChanged();
    void codeTextUpdated();
    void digitsChanged();
    void sentToChanged();
    void validMinutesChanged();
    void resendAtChanged();
    void resentChanged();

private:
    void setStep(Step step);
    void setDigits(const QString &digits);
    void setResent(bool resent);

    Clock *m_clock;
    Step m_step = Step::Email;
    QString m_email;
    QString m_name;
    QString m_codeText;
    QString m_digits;
    QString m_sentTo;
    int m_validMinutes = 10;
    QDateTime m_resendAt;
    std::chrono::milliseconds m_resendDeadline{0};
    bool m_resent = false;
    QString m_verifiedCode;
};
