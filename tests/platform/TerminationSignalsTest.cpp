#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

#include "platform/TerminationSignals.h"

// A kill, Ctrl+C or the session's hang-up reach the event loop as a Qt signal.
TEST(TerminationSignals, EachSignalArrivesOnTheEventLoop)
{
    TerminationSignals termination;
    QSignalSpy requested(&termination, &TerminationSignals::requested);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(number), 0);
        QTRY_VERIFY(!requested.isEmpty());
        EXPECT_EQ(requested.takeFirst().at(0).toInt(), number);
    }
}
