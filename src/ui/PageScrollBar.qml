import QtQuick
import QtQuick.Controls.Basic

// The scroll bar of a page that may not fit its window (a scaled screen, a
// long translation): shown for as long as there is more to see, not only
// while scrolling, so what lies below the window's edge (a "Sign out" under
// the Terms page at 200 %) is not missed.
// Attached to a Flickable, which becomes its parent: its own heights tell
// whether the page runs past it.
ScrollBar {
    policy: parent && parent.contentHeight > parent.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
