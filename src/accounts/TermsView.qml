import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// The terms screen for a signed-in user with approved access who has not
// accepted the terms yet: the links to the terms and the privacy policy, the
// agreement, Continue, and signing out.
Item {
    id: root

    property AuthStore store

    readonly property AccessGateController controller: gate
    readonly property color secondaryText: Theme.secondaryText

    implicitWidth: 360
    implicitHeight: layout.implicitHeight + 40

    AccessGateController {
        id: gate
        objectName: "accessGate"
        store: root.store
    }

    // Each time the view comes on screen the user is checked again, quietly:
    // terms accepted elsewhere lead on without a click.
    function cameOnScreen() {
        if (root.visible)
            gate.checkQuietly()
    }
    Component.onCompleted: cameOnScreen()
    onVisibleChanged: cameOnScreen()

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        AccountHeader {
            title: qsTr("Terms and privacy")
            explanation: qsTr("Before you start, please agree to our terms and conditions. Our privacy policy explains how we handle your data and the meetings you record.")
            Layout.fillWidth: true
        }

        Rectangle {
            objectName: "linksBox"
            radius: 8
            // A card: the links in the brand colour read on the field colour,
            // not on a tint darker than the window.
            color: Theme.cardFill
            border.color: Theme.separator
            implicitHeight: links.implicitHeight + 20
            Layout.fillWidth: true

            ColumnLayout {
                id: links
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6

                AppButton {
                    kind: "link"
                    pointSize: Theme.bodySize
                    objectName: "termsLink"
                    text: qsTr("Terms & Conditions")
                    Layout.alignment: Qt.AlignLeft
                    // Worked out at each press, so it follows the interface language.
                    onClicked: WebLinks.open(WebLinks.page("terms", L10n.code))
                }
                AppButton {
                    kind: "link"
                    pointSize: Theme.bodySize
                    objectName: "privacyLink"
                    text: qsTr("Privacy Policy")
                    Layout.alignment: Qt.AlignLeft
                    onClicked: WebLinks.open(WebLinks.page("privacy", L10n.code))
                }
            }
        }

        CheckBox {
            id: agreement
            objectName: "agreement"
            enabled: !gate.busy
            font.pointSize: Theme.bodySize
            Layout.fillWidth: true
            text: qsTr("I agree to the Terms & Conditions and have read the Privacy Policy.")
            Accessible.name: text
            Keys.onReturnPressed: toggle()
            Keys.onEnterPressed: toggle()
            indicator: Rectangle {
                x: agreement.leftPadding
                y: agreement.topPadding + (agreement.availableHeight - height) / 2
                implicitWidth: 18
                implicitHeight: 18
                radius: 4
                color: agreement.checked ? Theme.accent : "transparent"
                border.width: agreement.visualFocus ? 2 : 1
                border.color: agreement.visualFocus || agreement.checked
                              ? Theme.accent
                              : Theme.outline
                opacity: agreement.enabled ? 1 : 0.5

                Label {
                    anchors.centerIn: parent
                    visible: agreement.checked
                    text: "✓"
                    font.pointSize: Theme.bodySize
                    font.bold: true
                    color: Theme.textOnAccent
                }
            }
            contentItem: Label {
                text: agreement.text
                font: agreement.font
                wrapMode: Text.Wrap
                leftPadding: agreement.indicator.width + agreement.spacing
                verticalAlignment: Text.AlignVCenter
                opacity: agreement.enabled ? 1 : 0.5
            }
        }

        AppButton {
            large: true
            objectName: "continue"
            text: qsTr("Continue")
            kind: "primary"
            busy: gate.busy
            enabled: agreement.checked && !gate.busy && !gate.signingOut
            Layout.fillWidth: true
            onClicked: gate.acceptTerms()
        }

        AccountErrorLine {
            objectName: "errorLine"
            text: gate.error
            Layout.fillWidth: true
        }

        AppButton {
            kind: "link"
            pointSize: Theme.bodySize
            objectName: "signOut"
            text: qsTr("Sign out")
            enabled: !gate.busy && !gate.signingOut
            Layout.alignment: Qt.AlignHCenter
            onClicked: gate.signOut()
        }

        Item { Layout.fillHeight: true }
    }
}
