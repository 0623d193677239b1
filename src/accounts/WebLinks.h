#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class BrowserLauncher;

// The account views' links to the web site: the address of a page in the
// interface language, and opening an address in the desktop's browser, https
// only (a link from the service or a page must never open a local file or run
// a program through the desktop's handlers). In QML the singleton `WebLinks`.
class WebLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit WebLinks(QObject *parent = nullptr) : QObject(parent) {}

    // "terms" -> https://<site>/<language>/terms/. `language` is only there so
    // that a QML binding that passes L10n.code is worked out anew when the
    // interface language changes.
    Q_INVOKABLE QUrl page(const QString &name, const QString &language = {}) const;
    // False (and nothing opened) for anything but an https address, or when no
    // browser could be started.
    Q_INVOKABLE bool open(const QUrl &url) const;

    static bool openInBrowser(const QUrl &url);
    // Tests follow the opened addresses with a browser of their own; nullptr
    // restores the desktop's.
    static void setBrowser(BrowserLauncher *browser);
};
