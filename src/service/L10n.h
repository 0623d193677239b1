#pragma once

#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

// The interface language: "auto" (the first supported language of the desktop's
// order) or one of the 16 codes. Every user-visible text is looked up through
// `localized` (C++) or qsTr (QML) at the moment it is shown, with the English
// text as the key; a change of language retranslates what QML shows at once.
//
// Threads: the state sits behind a lock, because the service client reads the
// code for every request; `localized`, `code`, `locale` may run on any thread.
// setPreference, refreshAutomatic and registerEngine belong to the main thread.
class L10n : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
    Q_PROPERTY(QString preference READ preference NOTIFY preferenceChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QStringList languages READ languages CONSTANT)

public:
    // Reads the stored choice ("uiLanguage"); writes nothing. (No default
    // argument: Qt 6.4 would then give QML an instance of its own instead of
    // the shared one from create().)
    explicit L10n(QObject *parent);
    ~L10n() override;

    static L10n *shared();
    static L10n *create(QQmlEngine *, QJSEngine *);

    // The 16 interface languages, in the table's fixed order (English first).
    static const QStringList &languageCodes();
    QStringList languages() const { return languageCodes(); }

    QString preference() const;
    QString code() const;
    // The interface language with the desktop's region (Portugal for "pt").
    QLocale locale() const;
    // The same pair as ICU names it ("de_US"), for dates and times. Qt has data
    // only for the pairs where the language is spoken (it would write German on
    // an American desktop with Germany's 24-hour clock); ICU composes any pair.
    QString regionalLocaleName() const;
    static QString regionalLocaleName(const QString &language, QLocale::Territory territory);

    // The one writer of the choice: an unsupported value becomes "auto".
    Q_INVOKABLE void setPreference(const QString &value);
    // Re-resolves "auto" against the desktop's current order.
    Q_INVOKABLE void refreshAutomatic();

    // The text for an English key in the current language; the key itself when
    // there is no translation.
    QString translate(QStringView english) const;

    // QML engines whose bindings are re-evaluated after a change of language.
    void registerEngine(QQmlEngine *engine);

    static bool isSupportedLanguage(QStringView value);
    // The first supported language in the given order of language tags
    // ("de-CH", "pt_BR.UTF-8", "zh-Hans-CN"); Norwegian becomes "nb"; else "en".
    static QString automaticLanguage(const QStringList &systemLanguages);
    // The desktop's language order (LANGUAGE, then the locale's messages language).
    QStringList systemLanguages() const;
    // Tests stand in for the desktop's order.
    void setSystemLanguagesSource(std::function<QStringList()> source);

    // Counts changes of the signed-in account, so that a language answer of an
    // earlier account is dropped. Main thread only.
    quint64 serverSyncGeneration() const { return m_serverSyncGeneration; }
    void resetServerSync() { ++m_serverSyncGeneration; }

Q_SIGNALS:
    void preferenceChanged();
    void codeChanged();

private:
    using Table = QHash<QString, QString>;
    struct State
    {
        QString preference;
        QString code;
        std::shared_ptr<const Table> table;
    };

    // Read from the resources when the language is set: only the one in use is held.
    std::shared_ptr<const Table> tableFor(const QString &code) const;
    void installTranslator();
    void retranslate();

    mutable QMutex m_lock;
    State m_state;
    std::function<QStringList()> m_systemLanguages;
    QList<QPointer<QQmlEngine>> m_engines;
    std::unique_ptr<class QTranslator> m_translator;
    quint64 m_serverSyncGeneration = 0;
};

// The app-wide text lookup: the English text in, the text in the interface
// language out. Format strings are looked up first, then filled with .arg()
// ("Request failed (%1)").
QString localized(QStringView english);
