#pragma once

// Why a downloaded update must wait before it is installed; no value means it
// need not wait.
enum class UpdateHold {
    Recording, // a recording runs, is paused, or is starting
    Prompt,    // a question is on screen
    Call,      // a call application the user watches holds the microphone
};
