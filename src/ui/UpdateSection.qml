import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The about tab's update section: the running version, a check or install
// button, one status line, and the early-channel switch, which stays out of
// sight until Alt is held (or the channel is already on). All update work is
// the Updater's; this only reads its state and calls it.
ColumnLayout {
    id: root

    property AppModel model
    property Updater updater: model ? model.updater : null

    readonly property bool updatesRun: !!updater && updater.unavailable === Updater.None
    readonly property string holdName: updater ? updater.hold : ""
    readonly property bool canInstall: !!updater && updater.updateWaiting && holdName.length === 0

    // The first rule that applies decides; "" shows no line.
    readonly property string statusText: {
        if (!updater)
            return ""
        if (updater.unavailable === Updater.NotInApplications)
            return qsTr("Move the Brevanto AppImage to a folder you can write to, to get updates.")
        if (updater.unavailable === Updater.PackageManaged)
            return qsTr("Your system's package manager keeps Brevanto up to date.")
        if (updater.updateWaiting) {
            if (holdName.length === 0)
                return updater.waitingVersion.length > 0
                        ? qsTr("Version %1 is ready to install.").arg(updater.waitingVersion) : ""
            if (holdName === "recording")
                return qsTr("The update installs after the recording.")
            return qsTr("The update installs after the call.")
        }
        if (updater.checkResult === Updater.Checking)
            return qsTr("Checking for updates…")
        if (updater.updateRefused)
            return qsTr("The downloaded update failed its safety checks and was not installed.")
        if (updater.checkResult === Updater.UpToDate)
            return qsTr("Brevanto is up to date.")
        if (updater.checkResult === Updater.Failed)
            return qsTr("Couldn't check for updates. Brevanto tries again later.")
        return ""
    }

    spacing: 8

    UpdaterAltWatch {
        id: altWatch
        active: root.visible && root.updatesRun
    }

    // The hold is the coordinator's state: read it again while shown.
    Timer {
        interval: 1000
        repeat: true
        running: root.visible && !!root.updater
        triggeredOnStart: true
        onTriggered: root.updater.refreshHold()
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Label {
            text: qsTr("Version")
        }
        Label {
            objectName: "versionText"
            // Shown as it is, never translated.
            text: root.updater ? root.updater.versionText + (root.updater.updateBleedingEdge ? " (bleeding edge)" : "") : ""
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        AppButton {
            objectName: "updateButton"
            visible: root.updatesRun
            text: root.canInstall ? qsTr("Restart to update") : qsTr("Check for updates…")
            enabled: root.canInstall
                     || (!!root.updater && root.updater.checkResult !== Updater.Checking && !root.updater.updateWaiting)
            onClicked: root.canInstall ? root.updater.installNow() : root.updater.checkForUpdates()
        }
    }

    Label {
        objectName: "statusLine"
        visible: root.statusText.length > 0
        text: root.statusText
        font.pointSize: Theme.smallSize
        opacity: 0.7
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.maximumWidth: 420
    }

    SetupSwitch {
        id: channelSwitch
        objectName: "bleedingEdgeSwitch"
        visible: root.updatesRun && (altWatch.seen || (!!root.updater && root.updater.updateBleedingEdge))
        // Shown as it is, never translated.
        text: "Bleeding edge"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("New builds as soon as they're made, before everyone else. They may have bugs.")
        Component.onCompleted: checked = !!root.updater && root.updater.updateBleedingEdge
        onToggled: if (root.updater) root.updater.updateBleedingEdge = checked
    }
}
