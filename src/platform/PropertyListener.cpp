/*
 * Ties a handler to the AudioSystem signal that belongs to one property, from construction to
 * destruction.
 */
#include "platform/PropertyListener.h"

PropertyListener::PropertyListener(AudioSystem *system, AudioSystem::Property property, std::function<void()> handler)
    : m_property(property)
{
    // This first value gives the variable its member pointer type; the switch then picks the
    // signal.
    auto signal = &AudioSystem::devicesChanged;
    switch (property) {
    case AudioSystem::Property::devices:
        signal = &AudioSystem::devicesChanged;
        break;
    case AudioSystem::Property::defaultInput:
        signal = &AudioSystem::defaultInputChanged;
        break;
    case AudioSystem::Property::defaultOutput:
        signal = &AudioSystem::defaultOutputChanged;
        break;
    case AudioSystem::Property::processes:
        signal = &AudioSystem::processesChanged;
        break;
    }
    // The system is also the context object: the handler runs in its thread, and the connection
    // ends if the system is destroyed first.
    m_connection = QObject::connect(system, signal, system, std::move(handler));
}

PropertyListener::~PropertyListener()
{
    QObject::disconnect(m_connection);
}
