#pragma once

// Where the app's log goes: the systemd journal when the app runs under it
// (started by the desktop, stderr not a terminal, the journal's socket there),
// with the category, priority and source location as fields; stderr otherwise.
// QT_LOGGING_TO_CONSOLE=1 keeps everything on stderr.
namespace JournalLog {

// Installs the message handler; true when messages go to the journal.
bool install();

} // namespace JournalLog
