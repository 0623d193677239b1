/*
 * Holds the interface language and its translation table, and serves lookups to both C++ and QML
 * with the English text as the key. Preference, resolved code and table form one state behind a
 * mutex; setPreference() replaces it as a whole, then emits the change signals and has
 * retranslate() refresh Qt and the registered QML engines. Qt's own translation calls reach the
 * same table through a translator installed on the application. Lookups fall back to the English
 * text, so a missing table or entry still gives readable output.
 */
#include "service/L10n.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QThread>
#include <QTranslator>

#include "platform/UserDefaults.h"
#include "service/ServiceLog.h"

namespace {

// Stored as the preference itself; the language it stands for is worked out anew at construction
// and in setPreference().
const QString kAuto = QStringLiteral("auto");

// Answers every context by the English source text, so QML's qsTr("…") and
// C++'s localized() read the same tables.
class EnglishKeyTranslator final : public QTranslator
{
public:
    // The owner holds this translator and takes it out of the application in its destructor, so
    // the plain pointer stays valid while Qt can call it.
    explicit EnglishKeyTranslator(const L10n *owner) : m_owner(owner) {}

    // Context, disambiguation and plural count are ignored: the same English text gets the same
    // translation everywhere.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        if (!sourceText)
            return {};
        const QString english = QString::fromUtf8(sourceText);
        const QString text = m_owner->translate(english);
        // An empty answer tells Qt to keep the source text.
        return text == english ? QString() : text;
    }

    // Without a loaded .qm file the base class would answer true, and installTranslator() would
    // then send no LanguageChange event.
    bool isEmpty() const override { return false; }

private:
    const L10n *m_owner;
};

// The language part of a tag: "pt-BR" and "pt_BR.UTF-8" give "pt". Tags such as
// "C" or "POSIX" give nothing.
QString languagePart(const QString &tag)
{
    QString language;
    for (QChar c : tag) {
        if (c == u'-' || c == u'_' || c == u'.' || c == u'@')
            break;
        language.append(c.toLower());
    }
    // After lowercasing, "C" has one letter and "POSIX" five, so both drop out here.
    if (language.size() < 2 || language.size() > 3)
        return {};
    for (QChar c : language) {
        if (c < u'a' || c > u'z')
            return {};
    }
    return language;
}

// Every "<folder>/<code>.json" below :/i18n, merged: one language's table. Only
// the language in use is held; the others would take more than a megabyte.
std::shared_ptr<const QHash<QString, QString>> loadTable(const QString &code)
{
    // Files are merged in the order the iterator yields them, which is not sorted. A key found in
    // two folders keeps the value read last, so such duplicates should agree.
    QHash<QString, QString> table;
    const QString name = code + QStringLiteral(".json");
    QDirIterator files(QStringLiteral(":/i18n"), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcL10n) << "cannot read translation file" << path;
            // One unreadable or malformed file costs only its own entries; the rest of the
            // language still loads.
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject()) {
            qCWarning(lcL10n) << "translation file is not a JSON object:" << path << error.errorString();
            continue;
        }
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isString())
                table.insert(it.key(), it.value().toString());
            else
                qCWarning(lcL10n) << "translation that is not a string in" << path << it.key();
        }
    }
    // Null stands for nothing to look up, and translate() then returns the English text.
    if (table.isEmpty())
        return nullptr;
    return std::make_shared<const QHash<QString, QString>>(std::move(table));
}

}

L10n::L10n(QObject *parent) : QObject(parent)
{
    const QString stored = UserDefaults::uiLanguage().value();
    // A stored value that is not supported counts as automatic; it is not written back here.
    m_state.preference = isSupportedLanguage(stored) ? stored : kAuto;
    m_state.code = m_state.preference == kAuto ? automaticLanguage(systemLanguages()) : m_state.preference;
    m_state.table = tableFor(m_state.code);
}

// The application may already be gone at exit, hence the check; otherwise it must forget the
// translator before that is destroyed.
L10n::~L10n()
{
    if (m_translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_translator.get());
}

// Created on first use and deliberately not deleted. The translator is installed only after
// construction, since it calls back into the finished object.
L10n *L10n::shared()
{
    static L10n *instance = [] {
        auto *l10n = new L10n(nullptr);
        l10n->installTranslator();
        return l10n;
    }();
    return instance;
}

L10n *L10n::create(QQmlEngine *engine, QJSEngine *)
{
    L10n *l10n = shared();
    // One instance serves several engines and C++, so no engine may take ownership and delete it
    // with itself.
    QJSEngine::setObjectOwnership(l10n, QJSEngine::CppOwnership);
    if (engine)
        l10n->registerEngine(engine);
    return l10n;
}

const QStringList &L10n::languageCodes()
{
    static const QStringList codes{
        QStringLiteral("en"), QStringLiteral("nl"), QStringLiteral("de"), QStringLiteral("fr"),
        QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("pt"), QStringLiteral("pl"),
        QStringLiteral("sv"), QStringLiteral("da"), QStringLiteral("nb"), QStringLiteral("fi"),
        QStringLiteral("cs"), QStringLiteral("sk"), QStringLiteral("hu"), QStringLiteral("ro"),
    };
    return codes;
}

QString L10n::preference() const
{
    QMutexLocker locker(&m_lock);
    return m_state.preference;
}

QString L10n::code() const
{
    QMutexLocker locker(&m_lock);
    return m_state.code;
}

// Combines the interface language with the desktop's region, so German on an Austrian desktop
// formats as de_AT. Portuguese is tied to Portugal whatever the region.
QLocale L10n::locale() const
{
    const QString language = code();
    const QLocale::Territory territory =
        language == QLatin1String("pt") ? QLocale::Portugal : QLocale::system().territory();
    return QLocale(QLocale::codeToLanguage(language), territory);
}

QString L10n::regionalLocaleName() const
{
    return regionalLocaleName(code(), QLocale::system().territory());
}

QString L10n::regionalLocaleName(const QString &language, QLocale::Territory territory)
{
    // A desktop without a region (the C locale) writes the language's own way.
    if (territory == QLocale::AnyTerritory)
        return language == QLatin1String("pt") ? QStringLiteral("pt_PT") : language;
    // "nl" with Belgium gives "nl_BE". Unlike in locale(), a known region applies to Portuguese
    // too: with Brazil it gives "pt_BR".
    return language + u'_' + QLocale::territoryToCode(territory);
}

// Unsupported values become automatic. Preference and code change independently: going from
// automatic, resolved to "de", to an explicit "de" saves and emits preferenceChanged(), but the
// texts stay and nothing is retranslated.
void L10n::setPreference(const QString &value)
{
    const QString preference = isSupportedLanguage(value) ? value : kAuto;
    const QString newCode = preference == kAuto ? automaticLanguage(systemLanguages()) : preference;

    bool preferenceChanges = false;
    bool codeChanges = false;
    {
        // The lock ends with this block, before any signal goes out, so slots can call
        // preference(), code() and translate(), which lock it themselves.
        QMutexLocker locker(&m_lock);
        preferenceChanges = m_state.preference != preference;
        codeChanges = m_state.code != newCode;
        if (!preferenceChanges && !codeChanges)
            return;
        m_state = State{preference, newCode, tableFor(newCode)};
    }
    qCInfo(lcL10n) << "interface language" << preference << "->" << newCode;
    UserDefaults::uiLanguage().set(preference);
    if (preferenceChanges)
        Q_EMIT preferenceChanged();
    if (codeChanges) {
        Q_EMIT codeChanged();
        retranslate();
    }
}

// Resolves the system languages again; if they give the same code, setPreference() returns without
// saving or signalling.
void L10n::refreshAutomatic()
{
    if (preference() == kAuto)
        setPreference(kAuto);
}

QString L10n::translate(QStringView english) const
{
    // The lock is held only to copy the pointer. The copy keeps the table alive for the lookup
    // even if another thread switches the language meanwhile.
    std::shared_ptr<const Table> table;
    {
        QMutexLocker locker(&m_lock);
        table = m_state.table;
    }
    if (table) {
        const auto it = table->constFind(english.toString());
        // An empty translation counts as missing, so English appears instead of a blank.
        if (it != table->constEnd() && !it->isEmpty())
            return *it;
    }
    return english.toString();
}

void L10n::registerEngine(QQmlEngine *engine)
{
    if (!engine)
        return;
    // Engines are held by QPointer, so destroyed ones have turned null and are dropped here. The
    // check below keeps an engine from being retranslated twice.
    m_engines.removeAll(nullptr);
    if (!m_engines.contains(engine))
        m_engines.append(engine);
}

// "auto" passes as well, so callers that need a real language code must tell it apart.
bool L10n::isSupportedLanguage(QStringView value)
{
    return value == kAuto || languageCodes().contains(value.toString());
}

// The first supported language wins. With "ja-JP", "nn-NO", "de-DE" the first is not in the list
// and the second is mapped to "nb", which is returned; German is not reached.
QString L10n::automaticLanguage(const QStringList &systemLanguages)
{
    for (const QString &tag : systemLanguages) {
        QString language = languagePart(tag);
        if (language.isEmpty())
            continue;
        if (language == QLatin1String("no") || language == QLatin1String("nn"))
            language = QStringLiteral("nb");
        if (languageCodes().contains(language))
            return language;
    }
    return QStringLiteral("en");
}

QStringList L10n::systemLanguages() const
{
    if (m_systemLanguages)
        return m_systemLanguages();
    // Qt reads LANGUAGE (a colon-separated order) and falls back to the
    // messages locale (LC_ALL, LC_MESSAGES, LANG).
    return QLocale::system().uiLanguages();
}

// The constructor has already resolved the language by then, so a new source takes effect at the
// next refreshAutomatic() or setPreference().
void L10n::setSystemLanguagesSource(std::function<QStringList()> source)
{
    m_systemLanguages = std::move(source);
}

std::shared_ptr<const L10n::Table> L10n::tableFor(const QString &code) const
{
    // English is the keys themselves.
    return loadTable(code);
}

// shared() calls this once, so the application object must exist before the first shared() for
// qsTr() to be translated; localized() works without it.
void L10n::installTranslator()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Translators belong on the application's thread; when called from another one, this posts
    // itself there and the installation happens later.
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [this] { installTranslator(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_translator) {
        m_translator = std::make_unique<EnglishKeyTranslator>(this);
        QCoreApplication::installTranslator(m_translator.get());
    }
}

// Runs after the new state is in place, because the refreshed texts are looked up at once. Engines
// are called directly, so a language change belongs on their thread.
void L10n::retranslate()
{
    if (m_translator && QCoreApplication::instance()) {
        // Reinstalling sends LanguageChange to the application and its widgets.
        QCoreApplication::removeTranslator(m_translator.get());
        QCoreApplication::installTranslator(m_translator.get());
    }
    m_engines.removeAll(nullptr);
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines))
        engine->retranslate();
}

// The first call creates the shared instance and loads its table.
QString localized(QStringView english)
{
    return L10n::shared()->translate(english);
}
