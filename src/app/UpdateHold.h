#pragma once

#include <QString>
#include <optional>

// Why a downloaded update must wait before it is installed; no value means it
// need not wait.
enum class UpdateHold {
    Recording, // a recording runs, is paused, or is starting
    Prompt,    // a question is on screen
    Call,      // a call application the user watches holds the microphone
};

// The hold's name as the menu and the updater's property give it.
inline QString updateHoldName(std::optional<UpdateHold> hold)
{
    if (!hold)
        return {};
    switch (*hold) {
    case UpdateHold::Recording:
        return QStringLiteral("recording");
    case UpdateHold::Prompt:
        return QStringLiteral("prompt");
    case UpdateHold::Call:
        return QStringLiteral("call");
    }
    return {};
}
