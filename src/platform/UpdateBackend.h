#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <stdexcept>

#include "platform/ReleaseFeed.h"

// Why an update run ended without an update to install.
class UpdateError : public std::runtime_error
{
public:
    enum class Kind {
        network,      // the feed or the file could not be fetched (a cut download too)
        feed,         // the feed is not a usable list of releases
        badSignature, // the release's signature does not verify with our key
        wrongSize,    // the file is not as long as its release says
        wrongHash,    // the file's SHA-256 is not its release's
        install,      // the file could not be put in place
    };
    UpdateError(Kind kind, const QString &message) : std::runtime_error(message.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // The offered file failed a check: it is refused, never run.
    bool isRefusal() const
    {
        return m_kind == Kind::badSignature || m_kind == Kind::wrongSize || m_kind == Kind::wrongHash;
    }

private:
    Kind m_kind;
};

// Where new versions of the app come from and how one replaces the running
// app. Main thread only.
class UpdateBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    enum class Availability {
        available,
        notConfigured,     // this build carries no release feed or no key
        notSelfManaged,    // installed by a package manager, or run from a build tree
        folderNotWritable, // the app's file sits in a folder the user cannot write
    };

    struct Downloaded
    {
        Release release;
        QString stagedPath; // the verified file, beside the one it replaces
    };

    virtual Availability availability() const = 0;
    // The file the running app was started from.
    virtual QString installPath() const = 0;

    // Looks for a release newer than the running one on the default channel or
    // one of `allowedChannels`, downloads it and verifies it (signature, size,
    // SHA-256). None when nothing newer is offered. Throws UpdateError; a
    // refused file is deleted before the error is thrown.
    virtual QCoro::Task<std::optional<Downloaded>> fetch(QSet<QString> allowedChannels) = 0;

    // Checks the staged file once more and atomically puts it in place of the
    // running app's file. Throws UpdateError; the running app's file is then
    // unchanged.
    virtual void install(const Downloaded &update) = 0;
};
