/*
 * Records, stores and binds the global shortcut that toggles recording. The stored keys, the
 * backend and the supported flag are shared by all instances, while the listening state and the
 * error belong to one. A key press goes through record() to apply(), which stores and binds the
 * new keys and restores the old ones if the backend refuses. During listening an empty sequence is
 * bound in place of the stored shortcut, so each way out of listening has to bind again.
 */
#include "ui/ToggleRecordingShortcut.h"

#include <QList>
#include <QStringList>
#include <QLoggingCategory>

#include "platform/GlobalShortcut.h"
#include "platform/UserDefaults.h"
#include "service/L10n.h"
#include "ui/UiLog.h"

namespace {

// A guarded pointer, so it turns null by itself when the backend is destroyed and bind() then
// skips it.
QPointer<GlobalShortcut> &backend()
{
    static QPointer<GlobalShortcut> instance;
    return instance;
}

QList<ToggleRecordingShortcut *> &instances()
{
    static QList<ToggleRecordingShortcut *> list;
    return list;
}

QString name()
{
    return QString::fromLatin1(GlobalShortcut::toggleRecording);
}

// Pressing Ctrl on the way to Ctrl+R arrives as a key of its own; record() uses this to wait for
// the real key instead of reporting an error.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

}

ToggleRecordingShortcut::ToggleRecordingShortcut(QObject *parent) : QObject(parent)
{
    instances().append(this);
    // The error is kept as its English text and shown in today's language.
    connect(L10n::shared(), &L10n::codeChanged, this, [this] {
        if (!m_error.isEmpty())
            Q_EMIT errorChanged();
    });
}

QString ToggleRecordingShortcut::error() const
{
    return m_error.isEmpty() ? QString() : L10n::shared()->translate(m_error);
}

// Leaves the shared list first, so later notifications can't reach a dead object. If destroyed
// while listening, it puts the stored shortcut back in force, which would otherwise stay unbound.
ToggleRecordingShortcut::~ToggleRecordingShortcut()
{
    instances().removeOne(this);
    if (m_listening)
        bind(keys());
}

void ToggleRecordingShortcut::setBackend(GlobalShortcut *shortcut)
{
    backend() = shortcut;
}

namespace {
bool &supportedFlag()
{
    static bool flag = true;
    return flag;
}
}

void ToggleRecordingShortcut::setSupported(bool supported)
{
    if (supportedFlag() == supported)
        return;
    // Changed before the signals go out, so that handlers read the new value.
    supportedFlag() = supported;
    for (ToggleRecordingShortcut *instance : std::as_const(instances()))
        Q_EMIT instance->supportedChanged();
}

bool ToggleRecordingShortcut::supported()
{
    return supportedFlag();
}

QKeySequence ToggleRecordingShortcut::keys()
{
    return GlobalShortcut::stored(name());
}

// Shows the first combination of a sequence. Meta+Shift+R becomes "Shift+Super+R", whatever order
// it was typed in; an empty sequence gives an empty text.
QString ToggleRecordingShortcut::displayText(const QKeySequence &keys)
{
    if (keys.isEmpty())
        return {};
    // Modifiers in the order people say them, with the desktop's name for the logo key.
    const QKeyCombination combination = keys[0];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    QStringList parts;
    if (mods & Qt::ControlModifier)
        parts.append(QStringLiteral("Ctrl"));
    if (mods & Qt::AltModifier)
        parts.append(QStringLiteral("Alt"));
    if (mods & Qt::ShiftModifier)
        parts.append(QStringLiteral("Shift"));
    if (mods & Qt::MetaModifier)
        parts.append(QStringLiteral("Super"));
    parts.append(QKeySequence(combination.key()).toString(QKeySequence::NativeText));
    return parts.join(QLatin1Char('+'));
}

void ToggleRecordingShortcut::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    if (listening)
        setError({});
    // Stopping binds the stored keys again, which covers leaving without a new choice.
    bind(listening ? QKeySequence() : keys());
}

bool ToggleRecordingShortcut::record(int key, int modifiers)
{
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return false;
    // Drops other flags, such as the keypad's, which would otherwise become part of the stored
    // combination.
    const auto mods = Qt::KeyboardModifiers(modifiers)
                      & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    // Shift alone is not enough: Shift+R is ordinary typing and gets the error, Ctrl+Shift+R
    // passes. Listening goes on after a rejection, so the user can try again.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        setError(QStringLiteral("Use Ctrl, Alt or Super together with a key."));
        return false;
    }
    // Set directly, because setListening(false) would first bind the old keys again, just before
    // apply() binds the new ones.
    m_listening = false;
    apply(QKeySequence(QKeyCombination(mods, Qt::Key(key))));
    return true;
}

void ToggleRecordingShortcut::clear()
{
    m_listening = false;
    apply(QKeySequence());
}

void ToggleRecordingShortcut::apply(const QKeySequence &next)
{
    // Has to be read before store() overwrites it, as it is the fallback for a refusal.
    const QKeySequence previous = keys();
    setError({});
    store(next);
    if (!bind(next)) {
        // The desktop refused the combination: the one before stays in force.
        store(previous);
        bind(previous);
        setError(QStringLiteral("This shortcut is taken by another app or can't be used on this desktop."));
    }
    // Sent after a refusal as well; the other instances show the same stored keys.
    notifyAll();
}

void ToggleRecordingShortcut::store(const QKeySequence &keys)
{
    // An empty text means "none", which differs from no stored value (the default).
    UserDefaults::shortcut(name()).set(keys.toString(QKeySequence::PortableText));
}

bool ToggleRecordingShortcut::bind(const QKeySequence &keys)
{
    GlobalShortcut *shortcut = backend();
    // With no backend the keys count as accepted, so a choice is still stored and not rolled back.
    if (!shortcut)
        return true;
    const bool bound = shortcut->bind(keys);
    qCInfo(lcShortcutRecorder) << "shortcut" << keys.toString(QKeySequence::PortableText)
                               << (bound ? "bound through" : "refused by") << shortcut->backendName();
    return bound;
}

void ToggleRecordingShortcut::notifyAll()
{
    for (ToggleRecordingShortcut *instance : instances())
        Q_EMIT instance->keysChanged();
}

void ToggleRecordingShortcut::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}
