#pragma once

#include <QMetaObject>
#include <functional>

#include "platform/AudioSystem.h"

// Watches one property of the sound server for as long as the instance lives; the
// handler runs on the main thread. Its owner keeps it in a field and drops it to
// stop listening.
class PropertyListener
{
public:
    PropertyListener(AudioSystem *system, AudioSystem::Property property, std::function<void()> handler);
    ~PropertyListener();
    PropertyListener(const PropertyListener &) = delete;
    PropertyListener &operator=(const PropertyListener &) = delete;

    AudioSystem::Property property() const { return m_property; }

private:
    AudioSystem::Property m_property;
    QMetaObject::Connection m_connection;
};
