/*
 * Collects the qsTr texts from the QML sources of the account views and checks that the JSON table
 * of each language has them as keys. Both are read from Qt resources.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "service/L10n.h"

// Every text the account views show has a translation in each language.
TEST(AccountViewTexts, EveryTextInEveryLanguage)
{
    // An escaped quote does not end the literal, and the closing bracket must follow it directly.
    static const QRegularExpression qsTr(QStringLiteral(R"re(qsTr\("((?:[^"\\]|\\.)*)"\))re"));
    QStringList keys;
    for (const char *file :
         {"LoginView", "LoginCodeStep", "LoginNameStep", "BetaView", "TermsView", "CalendarsSection", "AppButton"}) {
        QFile qml(QStringLiteral(":/qt/qml/Brevanto/%1.qml").arg(QLatin1String(file)));
        ASSERT_TRUE(qml.open(QIODevice::ReadOnly)) << file;
        const QString source = QString::fromUtf8(qml.readAll());
        // The capture is source text, so \" becomes a plain quote again to match the JSON key.
        for (auto it = qsTr.globalMatch(source); it.hasNext();)
            keys.append(it.next().captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\"")));
    }
    // Without this, a pattern that finds nothing would let the loop below pass with no keys.
    ASSERT_GT(keys.size(), 40);
    for (const QString &code : L10n::languageCodes()) {
        // English texts are the keys themselves.
        if (code == QLatin1String("en"))
            continue;
        QFile file(QStringLiteral(":/i18n/accounts/%1.json").arg(code));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        for (const QString &key : keys)
            EXPECT_TRUE(table.contains(key)) << code.toStdString() << ": " << key.toStdString();
    }
}
