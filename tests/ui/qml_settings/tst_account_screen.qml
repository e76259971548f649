import QtQuick
import QtTest
import TirnVPN

// The Account tab against the real dev backend: the profile, the photo
// upload through the file chooser (the backend sees the very file), the
// user name behind the password, the change of password and the sign-out.
Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: screenComponent

        DesktopAccountScreen {
            width: 1000
            height: 720
        }
    }

    TestCase {
        name: "AccountScreen"
        when: windowShown

        property var screen

        function dialog(name) {
            return findChild(screen, name);
        }
        function click(parent, name) {
            const item = findChild(parent, name);
            verify(item, name);
            mouseClick(item);
        }

        function init() {
            MySnakeBar.showInfoSnakeBar("", "");
            support.signInNewAccount();
            tryVerify(() => support.signedIn, 20000, "signed in");
            screen = createTemporaryObject(screenComponent, root);
            tryCompare(screen.page, "hasUser", true);
        }

        function test_profileOfASignedInUser() {
            compare(findChild(screen, "profileName").text, "Tess Tester");
            compare(findChild(screen, "profileLine").text, support.username + "@tirn.test");
            const guest = screen.page.isGuest;
            compare(findChild(screen, "guestPill").visible, guest);
            compare(findChild(screen, "signIn").visible, guest);
            compare(findChild(screen, "signOut").visible, !guest);
            compare(findChild(screen, "deleteAccount").visible, !guest);
        }

        function test_photoUploadThroughTheChooser() {
            const file = support.pictureFile();
            const chooser = screen.fileDialog;
            click(screen, "avatar");
            tryCompare(chooser, "visible", true);
            compare(HomeController.accountSecurity.skipPin.active, true);
            // The user picks the file: the chooser's selection and its answer.
            chooser.selectedFile = file;
            chooser.accepted();
            chooser.close();
            tryCompare(MySnakeBar, "message", "Profile photo updated!", 20000);
            compare(MySnakeBar.title, "Success");

            support.fetchLastUpload();
            tryVerify(() => support.lastUpload.files !== undefined, 10000);
            const part = support.lastUpload.files[0];
            compare(part.part_name, "profile_image");
            compare(part.sha256, support.sha256Of(file));
            verify(screen.page.avatarUrl.toString().length > 0);
            tryCompare(findChild(screen, "avatarImage"), "status", Image.Ready, 10000);
        }

        function test_cancelledChooserLeavesThePinLockOn() {
            click(screen, "avatar");
            tryCompare(screen.fileDialog, "visible", true);
            screen.fileDialog.reject();
            // The window closes a moment after the chooser (the focus comes back).
            tryCompare(HomeController.accountSecurity.skipPin, "active", false, 10000);
        }

        function test_usernameRevealedWithThePassword() {
            click(screen, "accountDetails");
            const details = dialog("detailsDialog");
            tryCompare(details, "opened", true, 10000);
            const row = findChild(details.contentItem, "usernameRow");
            compare(findChild(row, "usernameValue").text, "••••••••");

            const served = support.served("POST /api/user/verify-password");
            click(row, "revealButton");
            const ask = findChild(row, "passwordDialog");
            tryCompare(ask, "opened", true);
            click(ask.contentItem, "revealView");
            compare(findChild(ask.contentItem, "revealError").text, "Enter your password.");
            compare(support.served("POST /api/user/verify-password"), served);

            findChild(ask.contentItem, "revealPassword").text = "not-my-password";
            click(ask.contentItem, "revealView");
            tryCompare(findChild(ask.contentItem, "revealError"), "text", "Incorrect password.", 10000);

            findChild(ask.contentItem, "revealPassword").text = support.password;
            click(ask.contentItem, "revealView");
            tryCompare(findChild(row, "usernameValue"), "text", support.username, 10000);
            verify(!ask.visible);
            verify(row.hideTimer.running);
            compare(row.hideTimer.interval, 10000);
            // The eye hides it at once.
            click(row, "revealButton");
            compare(findChild(row, "usernameValue").text, "••••••••");
            verify(!row.hideTimer.running);
        }

        function test_changePassword() {
            click(screen, "changePassword");
            const d = dialog("changePasswordDialog");
            tryCompare(d, "opened", true);
            const field = name => findChild(d.contentItem, name + "Input");
            field("currentPassword").text = support.password;
            field("newPassword").text = "seven77";
            field("confirmPassword").text = "seven77";
            click(d.contentItem, "passwordSave");
            compare(MySnakeBar.title, "Validation");
            compare(MySnakeBar.message, "Password must be at least 8 characters!");

            field("newPassword").text = "eight888";
            field("confirmPassword").text = "eight888";
            click(d.contentItem, "passwordSave");
            tryCompare(MySnakeBar, "message", "Password changed successfully!", 10000);
            tryCompare(d, "visible", false);
        }

        function test_signOut() {
            click(screen, "signOut");
            const d = dialog("signOutDialog");
            tryCompare(d, "opened", true);
            const signIns = support.shellSignIns;
            click(d.contentItem, "signOutConfirm");
            tryCompare(support, "signedIn", false);
            compare(support.pref("bearer_token"), "");
            compare(support.shellSignIns, signIns + 1);
            tryCompare(findChild(screen, "notLoggedIn"), "visible", true);
        }
    }
}
