#pragma once

#include <QString>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

// QTest's checks report to QTest's own result log, which GoogleTest never reads:
// a timed-out QTRY_VERIFY or QTRY_COMPARE would just return and let the test pass.
// Every test file gets this header first (brevanto_add_test force-includes it), so
// that they, and the QVERIFY / QCOMPARE they end in, fail the GoogleTest test.
#undef QVERIFY
#define QVERIFY(statement) ASSERT_TRUE(static_cast<bool>(statement)) << #statement
#undef QVERIFY2
#define QVERIFY2(statement, description)                                                                               \
    ASSERT_TRUE(static_cast<bool>(statement)) << #statement << ": " << (description)
#undef QCOMPARE
#define QCOMPARE(actual, expected) ASSERT_EQ(actual, expected)

// Failure messages show a QString as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
