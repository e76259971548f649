// The Account tab: who is signed in, the profile photo, the account details
// (the user name behind the password), the change of password, a refresh,
// and the way to sign in, delete the account or sign out.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import TirnVPN

Item {
    id: root

    readonly property alias page: page
    readonly property alias stack: stack
    readonly property alias fileDialog: fileDialog

    function openPage(path) {
        if (AppShell.hasView(path))
            return stack.push("qrc:/qt/qml/TirnVPN/" + path);
        return stack.push("qrc:/qt/qml/TirnVPN/screens/desktop/PendingScreen.qml",
                          {title: path.replace(/.*\//, "").replace(".qml", "")});
    }
    function changePhoto() {
        page.photoPickerOpening();
        fileDialog.open();
    }

    AccountPage {
        id: page

        onDetailsReady: detailsDialog.open()
        onPasswordChangeDone: passwordDialog.close()
        onSignedOut: AppShell.openSignIn()
    }

    Component.onCompleted: page.checkAndLoadUser()

    FileDialog {
        id: fileDialog

        objectName: "photoChooser"
        title: "Choose a profile photo"
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp)"]
        currentFolder: page.picturesFolder
        onAccepted: page.uploadPhoto(selectedFile)
        onRejected: page.photoPickerCancelled()
    }

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: accountBody
    }

    Component {
        id: accountBody

        Rectangle {
            color: Theme.background

            // No token: sign in.
            Column {
                objectName: "notLoggedIn"
                visible: !page.hasToken
                anchors.centerIn: parent
                spacing: 12

                SettingGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 64
                    height: 64
                    name: "person"
                    color: Theme.mutedText
                }
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Not Logged In"
                    textStyle: Theme.outfitBold
                    size: 22
                }
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Sign in to access your account"
                    size: 15
                    color: Theme.mutedText
                }
                PlainBtn {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 200
                    text: "Sign In"
                    onTap: AppShell.openSignIn()
                }
            }

            // A token but no user yet.
            Spinner {
                anchors.centerIn: parent
                size: 32
                strokeWidth: 3
                color: Theme.primary
                visible: page.hasToken && !page.hasUser && page.isLoadingUser
            }
            Column {
                objectName: "loadFailed"
                visible: page.hasToken && !page.hasUser && !page.isLoadingUser
                anchors.centerIn: parent
                spacing: 12

                SettingGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 56
                    height: 56
                    name: "info"
                    color: Theme.error
                }
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Failed to load account"
                    textStyle: Theme.outfitBold
                    size: 20
                }
                PlainBtn {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 160
                    text: "Retry"
                    onTap: page.checkAndLoadUser()
                }
            }

            Flickable {
                id: flick

                objectName: "accountBody"
                visible: page.hasToken && page.hasUser
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.height + 64
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ScrollBar.vertical: ScrollBar {
                    policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded
                                                               : ScrollBar.AlwaysOff
                }

                Column {
                    id: column

                    width: Math.min(640, flick.width - 64)
                    x: (flick.width - width) / 2
                    y: 32
                    spacing: 22

                    AppText {
                        text: "Account"
                        textStyle: Theme.outfitBold
                        size: 28
                    }

                    // The profile card.
                    Rectangle {
                        objectName: "profileCard"
                        width: parent.width
                        height: profile.implicitHeight + 48
                        radius: 18
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop {
                                position: 0
                                color: "#2FA8A0"
                            }
                            GradientStop {
                                position: 1
                                color: "#38C6BE"
                            }
                        }

                        Row {
                            id: profile

                            x: 24
                            y: 24
                            width: parent.width - 48
                            spacing: 20

                            Item {
                                id: avatar

                                objectName: "avatar"
                                width: 80
                                height: 80

                                Rectangle {
                                    anchors.fill: parent
                                    radius: 40
                                    color: Qt.rgba(1, 1, 1, 0.25)
                                    border.width: 3
                                    border.color: "white"
                                }
                                SettingGlyph {
                                    anchors.centerIn: parent
                                    width: 40
                                    height: 40
                                    name: "person"
                                    color: "white"
                                    visible: photo.status !== Image.Ready
                                }
                                Image {
                                    id: photo

                                    objectName: "avatarImage"
                                    anchors.fill: parent
                                    anchors.margins: 3
                                    source: page.avatarUrl
                                    fillMode: Image.PreserveAspectCrop
                                    visible: false
                                    asynchronous: true
                                }
                                // The photo, drawn round.
                                Canvas {
                                    id: roundPhoto

                                    anchors.fill: parent
                                    anchors.margins: 3
                                    visible: photo.status === Image.Ready
                                    onPaint: {
                                        const ctx = getContext("2d");
                                        ctx.reset();
                                        ctx.beginPath();
                                        ctx.arc(width / 2, height / 2, width / 2, 0, Math.PI * 2);
                                        ctx.clip();
                                        const img = String(photo.source);
                                        if (isImageLoaded(img)) {
                                            const side = Math.min(photo.sourceSize.width, photo.sourceSize.height);
                                            ctx.drawImage(img, (photo.sourceSize.width - side) / 2,
                                                          (photo.sourceSize.height - side) / 2, side, side,
                                                          0, 0, width, height);
                                        }
                                    }
                                    onImageLoaded: requestPaint()
                                    Connections {
                                        target: photo

                                        function onStatusChanged() {
                                            if (photo.status === Image.Ready) {
                                                roundPhoto.loadImage(String(photo.source));
                                                roundPhoto.requestPaint();
                                            }
                                        }
                                    }
                                }
                                Rectangle {
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    width: 28
                                    height: 28
                                    radius: 14
                                    color: "white"

                                    SettingGlyph {
                                        anchors.centerIn: parent
                                        width: 16
                                        height: 16
                                        name: "camera"
                                        color: Theme.primary
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.changePhoto()
                                }
                            }

                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - avatar.width - parent.spacing
                                spacing: 4

                                AppText {
                                    objectName: "profileName"
                                    width: parent.width
                                    text: page.displayName
                                    textStyle: Theme.outfitBold
                                    size: 22
                                    color: "white"
                                    elide: Text.ElideRight
                                }
                                AppText {
                                    objectName: "profileLine"
                                    width: parent.width
                                    text: page.subtitle
                                    size: 15
                                    color: Qt.rgba(1, 1, 1, 0.9)
                                    elide: Text.ElideRight
                                }
                                Rectangle {
                                    objectName: "guestPill"
                                    visible: page.isGuest
                                    width: guestText.implicitWidth + 18
                                    height: guestText.implicitHeight + 6
                                    radius: height / 2
                                    color: Qt.rgba(1, 1, 1, 0.25)

                                    AppText {
                                        id: guestText

                                        anchors.centerIn: parent
                                        text: "Guest Mode"
                                        textStyle: Theme.outfitMedium
                                        size: 12
                                        color: "white"
                                    }
                                }
                            }
                        }
                    }

                    // The menu card.
                    Item {
                        width: parent.width
                        height: menu.height + 8

                        SoftShadow {
                            anchors.fill: parent
                            radius: Theme.cardRadius
                            elevation: Theme.cardElevation
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: Theme.cardRadius
                            color: Theme.surface
                            border.width: Theme.isDark ? 0 : 1
                            border.color: Theme.divider
                        }
                        Column {
                            id: menu

                            y: 4
                            width: parent.width

                            SettingRow {
                                objectName: "accountDetails"
                                icon: "person"
                                title: "Account Details"
                                onTapped: page.openDetails()
                            }
                            SettingRow {
                                objectName: "changePassword"
                                icon: "key"
                                title: "Change Password"
                                onTapped: passwordDialog.open()
                            }
                            SettingRow {
                                objectName: "refreshAccount"
                                icon: "refresh"
                                title: "Refresh Account"
                                onTapped: page.refresh()
                            }
                            SettingRow {
                                objectName: "signIn"
                                visible: page.isGuest
                                icon: "signIn"
                                title: "Sign In"
                                onTapped: AppShell.openSignIn()
                            }
                            SettingRow {
                                objectName: "deleteAccount"
                                visible: !page.isGuest
                                icon: "trash"
                                accent: Theme.error
                                titleColor: Theme.error
                                title: "Delete Account"
                                onTapped: root.openPage("screens/account/AccountDeletionScreen.qml")
                            }
                            SettingRow {
                                objectName: "signOut"
                                visible: !page.isGuest
                                icon: "logout"
                                accent: Theme.error
                                titleColor: Theme.error
                                title: "Sign Out"
                                showDivider: false
                                onTapped: signOutDialog.open()
                            }
                        }
                    }

                    AppText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.appVersion
                        size: 13
                        color: Theme.mutedText
                    }
                }
            }
        }
    }

    AppDialog {
        id: detailsDialog

        objectName: "detailsDialog"
        title: "Account Details"

        DetailLine {
            label: "Name"
            value: page.detailName
        }
        UsernameRevealRow {
            id: usernameRow

            objectName: "usernameRow"
            page: page
        }
        DetailLine {
            label: "Email"
            value: page.detailEmail
        }
        DetailLine {
            label: "Phone"
            value: page.detailPhone
        }

        buttons: [
            PlainBtn {
                objectName: "detailsClose"
                text: "Close"
                verticalSpace: 10
                onTap: detailsDialog.close()
            }
        ]
    }

    AppDialog {
        id: passwordDialog

        readonly property bool submitting: page.changingPassword

        objectName: "changePasswordDialog"
        title: "Change Password"
        dismissable: !submitting
        onOpened: {
            currentField.text = "";
            newField.text = "";
            confirmField.text = "";
            currentField.forceActiveFocus();
        }

        PasswordField {
            id: currentField

            objectName: "currentPassword"
            label: "Current Password"
            hint: "Enter current password"
        }
        PasswordField {
            id: newField

            objectName: "newPassword"
            label: "New Password"
            hint: "Enter new password"
        }
        PasswordField {
            id: confirmField

            objectName: "confirmPassword"
            label: "Confirm Password"
            hint: "Re-enter new password"
        }

        buttons: [
            PlainBtn {
                text: "Cancel"
                color: Theme.inputFill
                textColor: Theme.text
                verticalSpace: 10
                enabled: !passwordDialog.submitting
                opacity: enabled ? 1 : 0.5
                onTap: if (enabled) passwordDialog.close()
            },
            PlainBtn {
                objectName: "passwordSave"
                text: "Save"
                verticalSpace: 10
                isLoading: passwordDialog.submitting
                loaderColor: "white"
                onTap: page.changePassword(currentField.text, newField.text, confirmField.text)
            }
        ]
    }

    AppDialog {
        id: signOutDialog

        objectName: "signOutDialog"
        title: "Sign Out"
        text: "Are you sure you want to sign out?"
        buttons: [
            PlainBtn {
                text: "Cancel"
                color: Theme.inputFill
                textColor: Theme.text
                verticalSpace: 10
                onTap: signOutDialog.close()
            },
            PlainBtn {
                objectName: "signOutConfirm"
                text: "Sign Out"
                color: Theme.error
                verticalSpace: 10
                onTap: {
                    signOutDialog.close();
                    page.signOut();
                }
            }
        ]
    }

    // The upload's busy dialog: cannot be dismissed; closes itself.
    AppDialog {
        objectName: "uploadDialog"
        visible: page.uploading
        dismissable: false
        width: 260

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            Spinner {
                size: 24
                strokeWidth: 3
                color: Theme.primary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Uploading photo…"
                size: 15
            }
        }
    }

    component DetailLine: Column {
        property string label
        property string value

        width: parent ? parent.width : 300
        spacing: 2

        AppText {
            text: parent.label
            size: 12
            color: Theme.mutedText
        }
        AppText {
            width: parent.width
            text: parent.value
            textStyle: Theme.outfitMedium
            size: 16
            wrapMode: Text.WrapAnywhere
        }
    }

    component PasswordField: Column {
        id: field

        property string label
        property string hint
        property alias text: input.text

        function forceActiveFocus() {
            input.forceActiveFocus();
        }

        width: parent ? parent.width : 300
        spacing: 6

        AppText {
            text: field.label
            textStyle: Theme.outfitMedium
            size: 13
        }
        AppTextField {
            id: input

            objectName: field.objectName + "Input"
            width: parent.width
            placeholderText: field.hint
            echoMode: TextInput.Password
            enabled: !passwordDialog.submitting
            rightPadding: 44

            SettingGlyph {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                name: input.echoMode === TextInput.Password ? "eye" : "eyeOff"
                color: Theme.mutedText

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: input.echoMode = input.echoMode === TextInput.Password
                                                ? TextInput.Normal : TextInput.Password
                }
            }
        }
    }
}
