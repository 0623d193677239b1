import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Brevanto

// Signing in: the sign-in view while signed out, the closed-beta or terms
// view while the account still waits for one of them, and a card with the
// address and "Sign out" once the user is in.
Item {
    id: root

    property AppModel model
    property SetupFlow flow
    property var webAuthSession: null

    readonly property color secondaryText: Theme.secondaryText

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, holder.implicitHeight + 40)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PageScrollBar {}

        Item {
            width: scroller.width
            height: scroller.contentHeight

            Item {
                id: holder
                objectName: "accountHolder"
                width: 340
                anchors.centerIn: parent
                implicitHeight: view.item ? view.item.implicitHeight : 0
                height: implicitHeight

                // Each state gets a fresh view of its own.
                Loader {
                    id: view
                    anchors.fill: parent
                    sourceComponent: {
                        switch (root.flow ? root.flow.account : "loading") {
                        case "signedOut": return login
                        case "beta": return beta
                        case "terms": return terms
                        case "signedIn": return signedIn
                        }
                        return loading
                    }
                }
            }
        }
    }

    Component {
        id: loading
        Item {
            implicitHeight: 40
            BusyIndicator {
                objectName: "accountLoading"
                anchors.centerIn: parent
                running: true
            }
        }
    }
    Component {
        id: login
        LoginView {
            objectName: "loginView"
            store: root.model ? root.model.auth : null
            webAuthSession: root.webAuthSession
        }
    }
    Component {
        id: beta
        BetaView {
            objectName: "betaView"
            store: root.model ? root.model.auth : null
        }
    }
    Component {
        id: terms
        TermsView {
            objectName: "termsView"
            store: root.model ? root.model.auth : null
        }
    }
    Component {
        id: signedIn
        ColumnLayout {
            objectName: "signedInCard"
            spacing: 14

            SetupIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "checkFilled"
                size: 44
                color: Theme.success
                markColor: palette.window
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                AppHeading {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("You're signed in")
                    font.pointSize: Theme.titleSize
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "signedInEmail"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.flow ? root.flow.userEmail : ""
                    color: root.secondaryText
                    elide: Text.ElideMiddle
                }
            }
            AppButton {
                id: signOut
                objectName: "signOutButton"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Sign out")
                enabled: root.flow && root.flow.canSignOut
                onClicked: root.flow.signOut()
            }
        }
    }
}
