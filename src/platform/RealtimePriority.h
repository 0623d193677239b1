#pragma once

// Raises the calling thread to a modest real-time priority so that a capture
// keeps its deadlines when every core is busy: directly where the process may
// (a real-time limit, or root), else through rtkit on the system bus. Returns
// whether the thread now runs at a raised priority; failing leaves it as it was.
bool raiseThreadPriority();
