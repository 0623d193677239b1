/*
 * Turns a command line into a single blocking D-Bus call to the running app and prints the answer.
 * runIfAsked() first tests the verb alone, then makes the application object and parses the full
 * line into a Request: the method, its arguments and the form of the output. A search without
 * words gets its text from askForText() before run() sends the call. run() then formats the answer
 * through toJson() or the readable functions.
 */
#include "intents/AutomationCli.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QIODevice>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "intents/Automation.h"
#include "service/L10n.h"

namespace AutomationCli {

namespace {

const QString busName = QStringLiteral("digital.ozr.brevanto");
// Every call waits for the service, a search for up to five meetings one after another.
constexpr int callTimeoutMs = 5 * 60 * 1000;

QString usage()
{
    return QStringLiteral(
        "brevanto action-items [--open|--done] [--json]\n"
        "brevanto action-item <id> [--complete|--reopen] [--title TITLE] [--due YYYY-MM-DD] [--json]\n"
        "brevanto action-item <id> --open\n"
        "brevanto notes [<text>] [--json]\n"
        "brevanto notes --open <id>\n");
}

Parsed usageError(const QString &message)
{
    return {std::nullopt, message + u'\n' + localized(u"Usage:") + u'\n' + usage()};
}

std::optional<Parsed> parseActionItems(QStringList args, bool json)
{
    // "all" also means that no option has been seen yet. With --open --done the first sets "open"
    // and the second fails the test; a repeated --open is refused in the same way.
    QString status = QStringLiteral("all");
    for (const QString &arg : args) {
        if ((arg == QLatin1String("--open") || arg == QLatin1String("--done")) && status != QLatin1String("all"))
            return usageError(localized(u"Use --open or --done, not both."));
        if (arg == QLatin1String("--open"))
            status = QStringLiteral("open");
        else if (arg == QLatin1String("--done"))
            status = QStringLiteral("done");
        else
            return usageError(localized(u"Unknown option: %1").arg(arg));
    }
    return Parsed{Request{QStringLiteral("ActionItems"), {status}, Request::Output::actionItems, json}, {}};
}

std::optional<Parsed> parseActionItem(QStringList args, bool json)
{
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--")))
        return usageError(localized(u"Give the action item's id."));
    const QString id = args.takeFirst();
    QVariantMap changes;
    bool open = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--complete") || arg == QLatin1String("--reopen")) {
            if (changes.contains(QStringLiteral("completed")))
                return usageError(localized(u"Use --complete or --reopen, not both."));
            changes.insert(QStringLiteral("completed"), arg == QLatin1String("--complete"));
        } else if (arg == QLatin1String("--title") && !args.isEmpty()) {
            const QString title = args.takeFirst();
            if (title.trimmed().isEmpty())
                return usageError(localized(u"A title needs at least one character."));
            changes.insert(QStringLiteral("title"), title);
        } else if (arg == QLatin1String("--due") && !args.isEmpty()) {
            const QString day = args.takeFirst();
            // The same format as in actionItemUpdateFrom(), so a day such as 2026-02-30 ends here
            // as a usage error and no call is made.
            if (!QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).isValid())
                return usageError(localized(u"Give the due day as YYYY-MM-DD, for example 2026-03-05."));
            changes.insert(QStringLiteral("dueDate"), day);
        } else if (arg == QLatin1String("--open")) {
            open = true;
        } else {
            return usageError(localized(u"Unknown option: %1").arg(arg));
        }
    }
    if (open && !changes.isEmpty())
        return usageError(localized(u"Open an action item or change it, not both at once."));
    if (open)
        return Parsed{Request{QStringLiteral("OpenActionItem"), {id}, Request::Output::nothing, json}, {}};
    // No changes means showing the item. FindActionItems takes a list of ids, hence the inner
    // QStringList: a bare id would be sent as a string and not match the method's signature.
    if (changes.isEmpty())
        return Parsed{Request{QStringLiteral("FindActionItems"), {QStringList{id}}, Request::Output::actionItems, json},
                      {}};
    // For the arguments 7 --reopen --due 2026-03-05 this sends "7" and a map with completed false
    // and dueDate "2026-03-05". Options that weren't given stay out of the map.
    return Parsed{
        Request{
            QStringLiteral("UpdateActionItem"), {id, QVariant::fromValue(changes)}, Request::Output::actionItem, json},
        {}};
}

std::optional<Parsed> parseNotes(QStringList args, bool json)
{
    if (!args.isEmpty() && args.first() == QLatin1String("--open")) {
        if (args.size() != 2)
            return usageError(localized(u"Give the id of the meeting notes to open."));
        return Parsed{Request{QStringLiteral("OpenMeetingNotes"), {args[1]}, Request::Output::nothing, json}, {}};
    }
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1String("--")))
            return usageError(localized(u"Unknown option: %1").arg(arg));
    }
    // Unquoted words are joined again, so notes budget plan searches for "budget plan". With no
    // words the only argument is an empty string, which runIfAsked() replaces with the typed text.
    Request search{QStringLiteral("SearchMeetingNotes"), {args.join(u' ')}, Request::Output::notes, json};
    search.asksForText = args.isEmpty();
    return Parsed{search, {}};
}

// What the service sent, as a terminal may show it: a control character (C0,
// DEL, C1) in a title could move the cursor, retitle the window or write the
// clipboard (OSC 52), so each one shows as U+FFFD.
QString terminalSafe(QString text)
{
    for (QChar &c : text) {
        const char16_t code = c.unicode();
        // Newline and tab are below 0x20 too, so a title can't break the line layout of the
        // readable lists.
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

QList<QVariantMap> terminalSafe(QList<QVariantMap> entries)
{
    for (QVariantMap &entry : entries) {
        for (QVariant &value : entry) {
            if (value.typeId() == QMetaType::QString)
                value = terminalSafe(value.toString());
        }
    }
    return entries;
}

QString shortDate(const QString &isoTime)
{
    const QDateTime time = QDateTime::fromString(isoTime, Qt::ISODateWithMs);
    if (!time.isValid())
        return {};
    // The time is made local before the day is taken: 2026-03-05T23:30:00Z reads as 6 March in a
    // zone two hours ahead of UTC.
    return L10n::shared()->locale().toString(time.toLocalTime().date(), QLocale::ShortFormat);
}

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        std::fputc('\n', stream);
}

// QtDBus hands over an array of maps still marshalled in a QDBusArgument, which has to be cast to
// be read. An invalid value, from a reply without arguments, takes the second return and gives an
// empty list.
QList<QVariantMap> mapList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<QVariantMap>>(value.value<QDBusArgument>());
    return value.value<QList<QVariantMap>>();
}

QVariantMap map(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

int run(const Request &request)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because interface() is null without one.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(busName).value()) {
        print(stderr, localized(u"Brevanto is not running. Start it and try again."));
        return failed;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(busName, Automation::objectPath, Automation::interfaceName, request.method);
    call.setArguments(request.arguments);
    // If the app quits between the check above and the call, the bus must not start it. The call
    // then ends in ServiceUnknown, which gets the same message below.
    call.setAutoStartService(false);
    // Waits without an event loop for up to 300000 ms. A timeout comes back as an error message
    // too, and so ends in the failed exit code.
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            print(stderr, localized(u"Brevanto is not running. Start it and try again."));
        else
            print(stderr, terminalSafe(reply.errorMessage()));
        return failed;
    }
    const QVariant answer = reply.arguments().value(0);
    switch (request.output) {
    case Request::Output::nothing:
        break;
    case Request::Output::actionItems: {
        const QList<QVariantMap> items = mapList(answer);
        print(stdout, request.json
                          ? QString::fromUtf8(QJsonDocument(toJson(QVariant::fromValue(items)).toArray()).toJson())
                          : readableActionItems(items));
        break;
    }
    case Request::Output::actionItem: {
        const QVariantMap item = map(answer);
        print(stdout, request.json ? QString::fromUtf8(QJsonDocument(toJson(item).toObject()).toJson())
                                   : readableActionItems({item}));
        break;
    }
    case Request::Output::notes: {
        const QList<QVariantMap> notes = mapList(answer);
        if (request.json) {
            print(stdout, QString::fromUtf8(QJsonDocument(toJson(QVariant::fromValue(notes)).toArray()).toJson()));
            break;
        }
        // The app's own words for what it found, then the notes.
        const QString summary = reply.arguments().value(1).toString();
        if (!summary.isEmpty())
            print(stdout, summary);
        // A summary without notes stands alone. Without a summary, readableNotes() is called even
        // for an empty list, so that its own "not found" text appears.
        if (summary.isEmpty() || !notes.isEmpty())
            print(stdout, readableNotes(notes));
        break;
    }
    }
    return succeeded;
}

}

// A result without a request still marks a known verb: parse({"action-item"}) gives an error text,
// not none. That is what lets runIfAsked() probe with the verb alone.
std::optional<Parsed> parse(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString verb = arguments.first();
    if (verb != QLatin1String("action-items") && verb != QLatin1String("action-item") && verb != QLatin1String("notes"))
        return std::nullopt;
    QStringList rest = arguments.mid(1);
    // Taken out wherever it stands, so the verb parsers don't see it and it may come even before
    // an id.
    const bool json = rest.removeAll(QStringLiteral("--json")) > 0;
    if (verb == QLatin1String("action-items"))
        return parseActionItems(rest, json);
    if (verb == QLatin1String("action-item"))
        return parseActionItem(rest, json);
    return parseNotes(rest, json);
}

QJsonValue toJson(const QVariant &value)
{
    // QJsonValue::fromVariant() doesn't turn this list type into an array, so it is walked by
    // hand. Maps are walked too, since such a list may lie inside one.
    if (value.metaType() == QMetaType::fromType<QList<QVariantMap>>()) {
        QJsonArray array;
        for (const QVariantMap &entry : value.value<QList<QVariantMap>>())
            array.append(toJson(entry));
        return array;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QJsonObject object;
        const QVariantMap entries = value.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    return QJsonValue::fromVariant(value);
}

QString readableActionItems(const QList<QVariantMap> &answer)
{
    const QList<QVariantMap> items = terminalSafe(answer);
    if (items.isEmpty())
        return localized(u"No action items.");
    QString text;
    for (const QVariantMap &item : items) {
        // An item takes three lines, for example "[ ] Send report (due 2026-03-05)", then the
        // note, then the id, the last two indented by four spaces. The id is what the action-item
        // verb takes.
        text += item.value(QStringLiteral("isCompleted")).toBool() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
        text += item.value(QStringLiteral("title")).toString();
        if (item.contains(QStringLiteral("dueDate")))
            text += QStringLiteral(" (") + localized(u"due %1").arg(item.value(QStringLiteral("dueDate")).toString())
                    + u')';
        text += QStringLiteral("\n    ") + item.value(QStringLiteral("note")).toString();
        text += QStringLiteral("\n    ") + item.value(QStringLiteral("id")).toString() + u'\n';
    }
    return text;
}

QString readableNotes(const QList<QVariantMap> &answer)
{
    const QList<QVariantMap> notes = terminalSafe(answer);
    if (notes.isEmpty())
        return localized(u"No meeting notes found.");
    QString text;
    for (const QVariantMap &note : notes) {
        text += note.value(QStringLiteral("name")).toString();
        const QString date = shortDate(note.value(QStringLiteral("creationDate")).toString());
        if (!date.isEmpty())
            text += QStringLiteral(" · ") + date;
        text += QStringLiteral("\n    ") + note.value(QStringLiteral("id")).toString() + u'\n';
    }
    return text;
}

std::optional<QString> askForText(FILE *input, FILE *output)
{
    const QString question = localized(u"What meeting notes are you looking for?");
    // With input from a pipe or a file nobody can answer the question, so it goes to stderr and
    // runIfAsked() ends with badUsage.
    if (!::isatty(::fileno(input))) {
        print(stderr, question);
        return std::nullopt;
    }
    // print() would end the question with a newline. Written directly, it keeps the cursor on the
    // same line, and the flush makes it appear before the read blocks.
    const QByteArray prompt = (question + u' ').toUtf8();
    std::fwrite(prompt.constData(), 1, size_t(prompt.size()), output);
    std::fflush(output);
    QTextStream in(input, QIODevice::ReadOnly);
    const QString line = in.readLine();
    // A null line is the end of input, such as Ctrl+D. Pressing Enter alone gives an empty line,
    // which is returned as the search text.
    if (line.isNull())
        return std::nullopt;
    return line.trimmed();
}

std::optional<int> runIfAsked(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Only the verb decides; the rest is read once the texts can be translated.
    if (arguments.isEmpty() || !parse({arguments.first()}))
        return std::nullopt;

    // Made only once the verb is known, as Qt allows one application object at a time and the
    // normal start needs its own.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brevanto"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto"));
    qDBusRegisterMetaType<QList<QVariantMap>>();
    L10n::shared();

    std::optional<Parsed> parsed = parse(arguments);
    // parsed holds a value here, because the same first argument has passed the probe above.
    if (!parsed->request) {
        print(stderr, parsed->error);
        return badUsage;
    }
    if (parsed->request->asksForText) {
        const std::optional<QString> text = askForText(stdin, stdout);
        if (!text)
            return badUsage;
        parsed->request->arguments = {*text};
    }
    return run(*parsed->request);
}

}
