/*
 * Sends Qt's log messages to the systemd journal as structured fields. install decides once
 * whether to replace the message handler; from then on Qt calls toJournal for each message.
 */
#include "platform/JournalLog.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

QtMessageHandler previousHandler = nullptr;

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_CRIT;
    case QtFatalMsg:
        return LOG_ALERT;
    }
    // Reached only by a value outside the enumeration.
    return LOG_INFO;
}

void toJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Named locals keep the bytes alive while sd_journal_send reads the raw pointers.
    const QByteArray text = message.toUtf8();
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray("default");
    // The closing nullptr ends the argument list. Qt may leave file and function null, which %s
    // must not receive.
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priorityOf(type), "QT_CATEGORY=%s",
                    category.constData(), "SYSLOG_IDENTIFIER=brevanto", "CODE_FILE=%s",
                    context.file ? context.file : "", "CODE_LINE=%d", context.line, "CODE_FUNC=%s",
                    context.function ? context.function : "", nullptr);
    // A fatal message also takes the old route, so it shows on stderr before Qt aborts.
    if (type == QtFatalMsg && previousHandler)
        previousHandler(type, context, message);
}

// Whether stderr already is the journal (a systemd unit's stream).
bool stderrIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    return !stream.isEmpty();
}

} // namespace

bool JournalLog::install()
{
    if (qEnvironmentVariableIntValue("QT_LOGGING_TO_CONSOLE") == 1)
        return false;
    if (::isatty(STDERR_FILENO) && !stderrIsJournal())
        return false;
    // toJournal has no other outlet for ordinary messages, so stderr stays in use without the
    // socket.
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
        return false;
    previousHandler = qInstallMessageHandler(toJournal);
    return true;
}
