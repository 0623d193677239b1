#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <exception>

class QJSEngine;
class QQmlEngine;

// Texts of the settings and feedback windows that a plain lookup cannot give:
// counted texts in each language's plural form, and the user's text for a
// failed call. In QML the singleton `SettingsTexts`.
class SettingsTexts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit SettingsTexts(QObject *parent = nullptr) : QObject(parent) {}

    // The plural category of `n` in a language (ICU's rules, as countText()).
    static QString pluralCategory(const QString &languageCode, qint64 n);

    // A counted text in the interface language (countText()): `message` is the
    // English ICU message, the count its argument 0, and is the key of its
    // translations.
    static QString counted(QStringView message, qint64 n);
    // As above; QML passes L10n.code so that the text follows the language.
    Q_INVOKABLE QString form(const QString &languageCode, qint64 n, const QString &message) const;

    // What the user reads about a failed call (errorText); empty for a
    // cancellation, which the settings show nothing for.
    static QString errorDescription(std::exception_ptr error);

    // A page of the public web site in the interface language; QML passes
    // L10n.code so that the address follows the language.
    Q_INVOKABLE QUrl webURL(const QString &page, const QString &languageCode) const;
    // The version of this build: "1.4.2 (318)".
    Q_INVOKABLE QString versionText() const;
    // Whether the app's module carries a view file (a control built elsewhere
    // that a window embeds once it exists), and its address.
    Q_INVOKABLE bool hasView(const QString &name) const;
    Q_INVOKABLE QUrl viewUrl(const QString &name) const;
};
