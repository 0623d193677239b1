#pragma once

#include <QString>
#include <exception>

// The text for the user of a failure, in the interface language: a service
// error's message, a connection failure by its kind, an answer that could not
// be read, a cancellation; anything else is "something went wrong".
//
// Every view shows a failure through this, so the same failure reads the same
// wherever it happens. A layer above with errors of its own (a browser flow, the
// recorder, an automation request) turns those into text first and hands every
// other failure here.
QString errorText(std::exception_ptr error);
