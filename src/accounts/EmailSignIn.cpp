/*
 * Takes an email sign-in from address to code and, for an address that still needs a name, to the
 * name step. sendCode opens the code step; codeTextChanged cleans the typed text and tells the
 * caller when the code is complete; verifyCode signs in or asks for a name, and createAccount then
 * sends the same code again with it. Failed requests reach the caller as exceptions.
 */
#include "accounts/EmailSignIn.h"

#include <QPointer>

#include "accounts/AuthStore.h"
#include "platform/Clock.h"
#include "service/APIError.h"

EmailSignIn::EmailSignIn(QObject *parent) : EmailSignIn(Clock::system(), parent) {}

EmailSignIn::EmailSignIn(Clock *clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void EmailSignIn::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void EmailSignIn::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void EmailSignIn::setCodeText(const QString &text)
{
    if (m_codeText == text)
        return;
    m_codeText = text;
    Q_EMIT codeTextUpdated();
}

void EmailSignIn::setDigits(const QString &digits)
{
    if (m_digits == digits)
        return;
    m_digits = digits;
    Q_EMIT digitsChanged();
}

void EmailSignIn::setStep(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

void EmailSignIn::setResent(bool resent)
{
    if (m_resent == resent)
        return;
    m_resent = resent;
    Q_EMIT resentChanged();
}

bool EmailSignIn::hasName() const
{
    return !m_name.trimmed().isEmpty();
}

int EmailSignIn::secondsUntilResend() const
{
    const auto left = m_resendDeadline - m_clock->monotonicNow();
    if (left <= std::chrono::milliseconds(0))
        return 0;
    // Rounds up, so 1200 ms shows as 2 and 0 appears only once the deadline is reached.
    return int(std::chrono::ceil<std::chrono::seconds>(left).count());
}

QString EmailSignIn::asciiDigits(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        // QChar::isDigit would also accept digits of other scripts; only 0 to 9 may pass here.
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

QString EmailSignIn::displayCode(const QString &digits)
{
    if (digits.size() <= 4)
        return digits;
    return digits.left(4) + u' ' + digits.mid(4);
}

int EmailSignIn::minutesValid(qint64 expiresInSeconds)
{
    // Whole minutes, rounded down but at least 1: 119 s gives 1, 600 s gives 10.
    if (expiresInSeconds < 60)
        return 1;
    return int(expiresInSeconds / 60);
}

QCoro::Task<> EmailSignIn::sendCode(AuthStore &store)
{
    // A resend goes to the address that got the first code, even if the email field has changed
    // since.
    const bool isResend = m_step != Step::Email;
    const QString address = isResend ? m_sentTo : m_email.trimmed();
    QPointer<EmailSignIn> self(this);
    const EmailCodeSent sent = co_await store.startEmailSignIn(address);
    if (!self)
        co_return;

    if (m_sentTo != address) {
        m_sentTo = address;
        Q_EMIT sentToChanged();
    }
    const int minutes = minutesValid(sent.expiresInSeconds);
    if (m_validMinutes != minutes) {
        m_validMinutes = minutes;
        Q_EMIT validMinutesChanged();
    }
    const auto wait = std::chrono::seconds(std::max<qint64>(0, sent.resendAfterSeconds));
    // The countdown uses the monotonic clock, so changing the system time can't shorten or stretch
    // it; the wall time is for display.
    m_resendDeadline = m_clock->monotonicNow() + wait;
    m_resendAt = m_clock->wallNow().addSecs(wait.count());
    Q_EMIT resendAtChanged();
    setDigits({});
    setCodeText({});
    setResent(isResend);
    setStep(Step::Code);
}

bool EmailSignIn::codeTextChanged()
{
    const QString digits = asciiDigits(m_codeText).left(codeLength);
    // Compared before setDigits overwrites the old value. Setting the spaced text may bring
    // another call with the same digits; that one returns false, so a complete code is not
    // reported twice.
    const bool unchanged = digits == m_digits;
    setDigits(digits);
    setCodeText(displayCode(digits));
    if (unchanged)
        return false;
    return m_digits.size() == codeLength;
}

QCoro::Task<> EmailSignIn::verifyCode(AuthStore &store)
{
    if (m_digits.size() != codeLength)
        co_return;
    // Copied because the digits can change while the request waits; createAccount needs the code
    // that was verified.
    const QString code = m_digits;
    QPointer<EmailSignIn> self(this);
    try {
        const bool signedIn = co_await store.verifyEmailCode(m_sentTo, code, std::nullopt);
        if (!self || signedIn)
            co_return;
        m_verifiedCode = code;
        setStep(Step::Name);
    } catch (const APIError &error) {
        // Only a wrong code empties the field; after other failures the digits stay for another
        // try.
        if (self && error.code() == QLatin1String("email_code_invalid")) {
            setDigits({});
            setCodeText({});
        }
        throw;
    }
}

QCoro::Task<> EmailSignIn::createAccount(AuthStore &store)
{
    if (!hasName())
        co_return;
    co_await store.verifyEmailCode(m_sentTo, m_verifiedCode, m_name.trimmed());
}

void EmailSignIn::useAnotherAddress()
{
    setDigits({});
    setCodeText({});
    m_verifiedCode.clear();
    setName({});
    setResent(false);
    // Back at this step, the next sendCode counts as a first send and reads the email field again.
    setStep(Step::Email);
}
