#pragma once

#include <QObject>

// Watches the default network path: whether any usable connection exists and
// whether it is metered (a mobile connection or a phone's hotspot). Paths are
// delivered on the main thread; the real backend follows NetworkManager
// through QNetworkInformation. Tests drive a double instead.
class NetworkMonitor : public QObject
{
    Q_OBJECT
public:
    struct Path
    {
        bool satisfied = true;  // a usable connection exists (or nothing tells otherwise)
        bool expensive = false; // it is metered
        friend bool operator==(const Path &, const Path &) = default;
    };

    using QObject::QObject;

    virtual Path current() const = 0;

    // The desktop's monitor, shared by the process (created on first use, main thread).
    static NetworkMonitor *system();

Q_SIGNALS:
    void pathChanged(NetworkMonitor::Path path);
};

Q_DECLARE_METATYPE(NetworkMonitor::Path)
