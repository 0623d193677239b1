#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <optional>

// The command-line verbs of desktop automation. They only ask the running
// app over the session bus (they never sign in or reach the service on their
// own) and print readable text, or JSON with --json:
//   brevanto action-items [--open|--done] [--json]
//   brevanto action-item <id> [--complete|--reopen] [--title T] [--due YYYY-MM-DD] [--json]
//   brevanto action-item <id> --open
//   brevanto notes [<text>] [--json]     (without a text it asks for one)
//   brevanto notes --open <id>
namespace AutomationCli {

// Runs a verb when the arguments name one and returns its exit code; none
// when they do not (the app starts as usual). Builds its own application
// object; call it before any other is made.
std::optional<int> runIfAsked(int argc, char *argv[]);

// What a parsed command line asks of the app's interface.
struct Request
{
    QString method;
    QVariantList arguments;
    enum class Output { actionItems, actionItem, notes, nothing } output = Output::nothing;
    bool json = false;
    // The search text is still to be asked for; it becomes the first argument.
    bool asksForText = false;
};

// The request for the arguments after the program's name; an error text for
// the user when they cannot be used (exit code 2). Throws nothing.
struct Parsed
{
    std::optional<Request> request;
    QString error;
};
std::optional<Parsed> parse(const QStringList &arguments);

// What an answer looks like on the terminal. The readable forms show each
// control character of the service's texts as U+FFFD; JSON escapes them.
QJsonValue toJson(const QVariant &value);
QString readableActionItems(const QList<QVariantMap> &items);
QString readableNotes(const QList<QVariantMap> &notes);

// The search text for a request that asks for one: read from the terminal after
// the question, or none (the question printed as an error) when the input is
// no terminal.
std::optional<QString> askForText(FILE *input, FILE *output);

// The exit codes.
constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int badUsage = 2;

}
