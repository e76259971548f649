#!/usr/bin/env python3
"""The dev backend program over real HTTPS, trusted through its test CA only.

Usage: devbackend_test.py TIRN_DEVBACKEND SERVERS_JSON

Starts the binary on a free port with a fresh database and certificate
folder, then walks the account, security, inbox, statistics and test-only
endpoints the way the app uses them.
"""
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

BINARY = SERVERS = None
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def totp(secret_b32, at=None, digits=6, period=30):
    """RFC 6238 with HMAC-SHA1, computed independently of the backend."""
    key = __import__("base64").b32decode(secret_b32 + "=" * (-len(secret_b32) % 8), casefold=True)
    counter = int((time.time() if at is None else at) // period)
    mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    binary = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(binary % 10 ** digits).zfill(digits)


class Backend:
    """One running tirn_devbackend with its own folder."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "certs", "ca.pem")
        self.process = subprocess.Popen(
            [BINARY, "--port", "0", "--db", os.path.join(folder, "state.sqlite"),
             "--servers", SERVERS, "--cert-dir", os.path.join(folder, "certs"),
             "--test-endpoints", "--seed-demo"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().strip()
        assert first.startswith("listening on https://127.0.0.1:"), first
        self.port = int(first.rsplit(":", 1)[1].rstrip("/"))
        # listening, ca certificate, demo account, ikev2 ca certificate, ikev2 ca sha256
        self.banner = [first] + [self.process.stdout.readline().strip() for _ in range(4)]
        self.context = ssl.create_default_context(cafile=self.ca)
        # Its request log (one line per request), read as it comes, so tests
        # can wait for a request to have arrived.
        self.log = []
        self.log_grew = threading.Condition()
        self.log_reader = threading.Thread(target=self._read_log, daemon=True)
        self.log_reader.start()

    def _read_log(self):
        for line in self.process.stderr:
            with self.log_grew:
                self.log.append(line)
                self.log_grew.notify_all()

    def log_count(self, text):
        with self.log_grew:
            return sum(text in line for line in self.log)

    def wait_for_log(self, text, count, timeout=30):
        """True once `count` request log lines contain `text`."""
        with self.log_grew:
            return self.log_grew.wait_for(
                lambda: sum(text in line for line in self.log) >= count, timeout)

    def request(self, method, path, body=None, token=None, headers=None, raw=None, timeout=30):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                           timeout=timeout)
        headers = dict(headers or {})
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        if body is not None:
            raw = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        try:
            conn.request(method, "/" + path, body=raw, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            kind = reply.getheader("Content-Type", "")
            return reply.status, json.loads(data) if kind.startswith("application/json") else data
        finally:
            conn.close()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=60)
        out = self.process.stdout.read()
        self.process.stdout.close()
        self.log_reader.join(timeout=60)
        self.process.stderr.close()
        with self.log_grew:
            err = "".join(self.log)
        return self.process.returncode, "\n".join(self.banner) + out, err


class DevBackendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="devbackend-")
        cls.backend = Backend(cls.folder)
        cls.secrets = []  # every password, PIN, phrase and token the tests used

    @classmethod
    def tearDownClass(cls):
        code, out, err = cls.backend.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)
        assert code == 0, (code, err)
        for mark in SANITIZER_MARKS:
            assert mark not in err, err
        for secret in cls.secrets:
            assert secret not in out + err, "a secret reached the output"

    def call(self, method, path, body=None, token=None, **kw):
        return self.backend.request(method, path, body, token, **kw)

    def register(self, password="secret-pw1"):
        username = "u" + uuid.uuid4().hex[:10]
        status, reply = self.call("POST", "api/user_registration", {
            "email": username + "@example.test", "password": password, "device_id": "dev-1",
            "display_name": "Test " + username, "username": username})
        self.assertEqual(status, 200, reply)
        data = reply["data"]
        self.secrets += [password, data["access_token"], data["recovery_phrase"]]
        return username, data["access_token"], data["recovery_phrase"]

    def assertFields(self, reply, *fields):
        self.assertEqual(reply["status"], "error")
        self.assertEqual(list(reply["data"].keys()), list(fields), reply)

    # --- transport ---------------------------------------------------------

    def test_banner_names_the_ca_and_the_demo_account(self):
        self.assertEqual(self.backend.banner[1], "ca certificate: " + self.backend.ca)
        self.assertEqual(self.backend.banner[2], "demo account: username demo password tirn-demo-2024")
        status, reply = self.call("POST", "api/login", {"username": "demo", "password": "tirn-demo-2024",
                                                         "device_id": "d"})
        self.assertEqual(status, 200)
        self.secrets.append(reply["data"]["access_token"])

    def test_ikev2_ca_is_a_ca_of_its_own_constrained_to_the_test_names(self):
        path = os.path.join(self.folder, "certs", "ikev2_ca.pem")
        self.assertEqual(self.backend.banner[3], "ikev2 ca certificate: " + path)
        status, reply = self.call("GET", "api/app-settings")
        self.assertEqual(status, 200)
        served = reply["data"]["ikev2_ca_certificate"]
        with open(self.backend.ca) as f:
            self.assertNotEqual(served, f.read().strip(), "the TLS CA is handed out for IKEv2")
        der = ssl.PEM_cert_to_DER_cert(served)
        self.assertEqual(self.backend.banner[4], "ikev2 ca sha256: " + hashlib.sha256(der).hexdigest())
        text = subprocess.run(["openssl", "x509", "-noout", "-text"], input=served, text=True,
                              capture_output=True, check=True).stdout
        # The extension's own lines are indented deeper than the next heading.
        below = text.split("X509v3 Name Constraints: critical\n", 1)[1].splitlines()
        constraints = [w for line in below[:next(i for i, line in enumerate(below)
                                                 if not line.startswith(" " * 16))]
                       for w in line.split()]
        self.assertEqual(constraints, ["Permitted:", "DNS:tirnvpn.test"])

    def test_tls_is_refused_without_the_test_ca_and_accepted_for_localhost_with_it(self):
        untrusted = http.client.HTTPSConnection("127.0.0.1", self.backend.port, timeout=10,
                                                context=ssl.create_default_context())
        with self.assertRaises(ssl.SSLCertVerificationError):
            untrusted.request("GET", "/ip")
        untrusted.close()
        by_name = http.client.HTTPSConnection("localhost", self.backend.port, timeout=10,
                                              context=self.backend.context)
        by_name.request("GET", "/ip")
        self.assertEqual(by_name.getresponse().status, 200)
        by_name.close()

    def test_public_ip_echo_unknown_paths_and_methods(self):
        cases = [("GET", "ip", 200), ("GET", "api/nothing-here", 404),
                 ("POST", "api/app-settings", 405), ("GET", "api/login", 405)]
        for method, path, expected in cases:
            status, reply = self.call(method, path)
            self.assertEqual(status, expected, path)
        self.assertEqual(self.call("GET", "ip")[1].decode().strip(), "127.0.0.1")

    # --- accounts ----------------------------------------------------------

    def test_registration_gives_a_token_and_a_twelve_character_phrase(self):
        username, token, phrase = self.register()
        self.assertEqual(len(phrase), 12)
        status, reply = self.call("GET", "api/user", token=token)
        self.assertEqual(status, 200)
        user = reply["data"]
        self.assertEqual(user["display_name"], "Test " + username)
        self.assertNotIn("username", user)
        self.assertFalse(user["has_pin"] or user["has_2fa"])
        status, reply = self.call("POST", "api/user_registration", {
            "email": "", "password": "secret-pw1", "device_id": "d", "display_name": "Again",
            "username": username.upper()})
        self.assertEqual((status, reply["status"]), (409, "error"))

    def test_validation_failures_list_messages_per_field(self):
        cases = [
            ("api/user_registration", {"password": "abc", "email": "not-an-address"},
             ["password", "display_name", "username", "email"]),
            ("api/user_registration", {"password": "secret-pw1", "display_name": "X",
                                       "username": "a b"}, ["username"]),
            ("api/login", {}, ["username", "password"]),
            ("api/login", {"username": 7, "password": "x"}, ["username"]),
            ("api/password/verify-phrase", {"username": "nobody"}, ["recovery_phrase"]),
        ]
        for path, body, fields in cases:
            status, reply = self.call("POST", path, body)
            self.assertEqual(status, 422, (path, body))
            self.assertFields(reply, *fields)
            self.assertTrue(all(isinstance(t, str) for texts in reply["data"].values() for t in texts))
        status, reply = self.call("POST", "api/login", raw=b"[1,2]",
                                  headers={"Content-Type": "application/json"})
        self.assertEqual(status, 400)

    def test_tokens_login_logout_and_password_change(self):
        username, token, _ = self.register("first-pw1")
        for bad in (None, "", "not-a-token"):
            status, reply = self.call("GET", "api/user", token=bad)
            self.assertEqual(status, 401)
            self.assertNotEqual(reply["status"], "error")  # the client drops its token
            self.assertTrue(reply["message"])
        status, reply = self.call("POST", "api/login", {"username": username, "password": "wrong-pw",
                                                         "device_id": "d"})
        self.assertEqual(status, 401)
        self.assertTrue(reply["message"])
        status, reply = self.call("POST", "api/user/change-password", {
            "old_password": "wrong-pw", "password": "second-pw2",
            "password_confirmation": "second-pw2"}, token=token)
        self.assertEqual(status, 422)
        self.assertFields(reply, "old_password")
        status, reply = self.call("POST", "api/user/change-password", {
            "old_password": "first-pw1", "password": "second-pw2",
            "password_confirmation": "second-pw2"}, token=token)
        self.assertEqual((status, reply["status"]), (200, "success"))
        self.secrets.append("second-pw2")
        status, reply = self.call("POST", "api/login", {"username": username,
                                                         "password": "second-pw2", "device_id": "d"})
        self.assertEqual(status, 200)
        second = reply["data"]["access_token"]
        self.secrets.append(second)
        self.assertEqual(self.call("POST", "api/logout", {}, token=token)[0], 200)
        self.assertEqual(self.call("GET", "api/user", token=token)[0], 401)
        self.assertEqual(self.call("GET", "api/user", token=second)[0], 200)

    def test_reveal_username_and_too_many_wrong_passwords(self):
        username, token, _ = self.register()
        status, reply = self.call("POST", "api/user/verify-password", {"password": "secret-pw1"},
                                  token=token)
        self.assertEqual((status, reply["data"]["username"]), (200, username))
        statuses = [self.call("POST", "api/user/verify-password", {"password": "nope-nope"},
                              token=token)[0] for _ in range(6)]
        self.assertEqual(statuses, [422] * 5 + [429])

    def test_delete_account_by_password_or_duress_pin(self):
        for by_duress in (False, True):
            username, token, _ = self.register()
            self.call("POST", "api/user/pin/set", {"pin": "111111"}, token=token)
            self.call("POST", "api/user/pin/set-duress", {"duress_pin": "222222"}, token=token)
            wrong = {"duress_pin": "333333"} if by_duress else {"password": "wrong-pw"}
            right = {"duress_pin": "222222"} if by_duress else {"password": "secret-pw1"}
            status, reply = self.call("POST", "api/user/delete-account", wrong, token=token)
            self.assertEqual(status, 422)
            self.assertFields(reply, *wrong.keys())
            self.assertEqual(self.call("POST", "api/user/delete-account", right, token=token)[0], 200)
            self.assertEqual(self.call("GET", "api/user", token=token)[0], 401)
            status, _ = self.call("POST", "api/login", {"username": username,
                                                         "password": "secret-pw1", "device_id": "d"})
            self.assertEqual(status, 401)

    # --- account security --------------------------------------------------

    def test_pin_duress_pin_and_pin_change(self):
        _, token, _ = self.register()
        self.secrets += ["482910", "771200", "090909"]
        steps = [  # path, body, status, is_duress when verified
            ("api/user/pin/verify", {"pin": "482910"}, 422, None),       # no PIN yet
            ("api/user/pin/set-duress", {"duress_pin": "771200"}, 422, None),  # PIN first
            ("api/user/pin/set", {"pin": "48291"}, 422, None),
            ("api/user/pin/set", {"pin": "482910"}, 200, None),
            ("api/user/pin/set-duress", {"duress_pin": "482910"}, 422, None),  # same as PIN
            ("api/user/pin/set-duress", {"duress_pin": "771200"}, 200, None),
            ("api/user/pin/verify", {"pin": "482910"}, 200, False),
            ("api/user/pin/verify", {"pin": "771200"}, 200, True),
            ("api/user/pin/verify", {"pin": "000000"}, 422, None),
            ("api/user/pin/change", {"old_pin": "000000", "new_pin": "090909"}, 422, None),
            ("api/user/pin/change", {"old_pin": "482910", "new_pin": "771200"}, 422, None),
            ("api/user/pin/change", {"old_pin": "482910", "new_pin": "090909"}, 200, None),
            ("api/user/pin/verify", {"pin": "482910"}, 422, None),
            ("api/user/pin/verify", {"pin": "090909"}, 200, False),
        ]
        for path, body, expected, duress in steps:
            status, reply = self.call("POST", path, body, token=token)
            self.assertEqual(status, expected, (path, body, reply))
            if duress is not None:
                self.assertIs(reply["data"]["is_duress"], duress)
        user = self.call("GET", "api/user", token=token)[1]["data"]
        self.assertTrue(user["has_pin"] and user["has_duress_pin"])
        self.assertTrue(user["is_pin_enabled"] and user["is_duress_pin_enabled"])

    def test_two_factor_and_password_reset_by_phrase(self):
        username, token, phrase = self.register("before-pw1")
        self.assertEqual(self.call("POST", "api/user/2fa/toggle", {"enabled": True},
                                   token=token)[0], 422)  # nothing set up yet
        status, reply = self.call("POST", "api/user/2fa/setup", {}, token=token)
        self.assertEqual(status, 200)
        secret = reply["data"]["secret"]
        self.secrets.append(secret)
        self.assertEqual(reply["data"]["account_name"], username)
        self.assertTrue(reply["data"]["otpauth_url"].startswith("otpauth://totp/TirnVPN:" + username))
        self.assertIn("secret=" + secret, reply["data"]["otpauth_url"])
        wrong = str((int(totp(secret)) + 500000) % 1000000).zfill(6)
        self.assertEqual(self.call("POST", "api/user/2fa/verify", {"code": wrong}, token=token)[0], 422)
        self.assertEqual(self.call("POST", "api/user/2fa/verify", {"code": totp(secret)},
                                   token=token)[0], 200)
        user = self.call("GET", "api/user", token=token)[1]["data"]
        self.assertTrue(user["has_2fa"] and user["is_2fa_enabled"])

        status, reply = self.call("POST", "api/password/verify-phrase",
                                  {"username": username, "recovery_phrase": "abcdefghjkmn"})
        self.assertEqual(status, 422)
        status, reply = self.call("POST", "api/password/verify-phrase",
                                  {"username": username, "recovery_phrase": " " + phrase.upper()})
        self.assertEqual(status, 200, reply)
        reset = reply["data"]["reset_token"]
        self.secrets.append(reset)
        self.assertIs(reply["data"]["requires_2fa"], True)
        body = {"username": username, "reset_token": reset, "password": "after-pw22",
                "password_confirmation": "after-pw22"}
        self.secrets.append("after-pw22")
        for extra, expected, field in [({}, 422, "totp_code"), ({"totp_code": wrong}, 422, "totp_code"),
                                       ({"reset_token": "forged"}, 422, "reset_token"),
                                       ({"totp_code": totp(secret)}, 200, None)]:
            status, reply = self.call("POST", "api/password/reset-with-phrase", {**body, **extra})
            self.assertEqual(status, expected, (extra, reply))
            if field:
                self.assertFields(reply, field)
        # The reset ended the old session and used up the reset token.
        self.assertEqual(self.call("GET", "api/user", token=token)[0], 401)
        self.assertEqual(self.call("POST", "api/password/reset-with-phrase",
                                   {**body, "totp_code": totp(secret)})[0], 422)
        for password, expected in (("before-pw1", 401), ("after-pw22", 200)):
            status, reply = self.call("POST", "api/login", {"username": username,
                                                             "password": password, "device_id": "d"})
            self.assertEqual(status, expected)
        self.secrets.append(reply["data"]["access_token"])
        token = reply["data"]["access_token"]
        self.assertEqual(self.call("POST", "api/user/2fa/toggle", {"enabled": False},
                                   token=token)[0], 200)
        status, reply = self.call("POST", "api/password/verify-phrase",
                                  {"username": username, "recovery_phrase": phrase})
        self.assertIs(reply["data"]["requires_2fa"], False)

    def test_totp_helper_matches_rfc6238_vectors(self):
        secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"  # base32 of "12345678901234567890"
        for at, code in [(59, "94287082"), (1111111109, "07081804"), (1111111111, "14050471"),
                         (1234567890, "89005924"), (2000000000, "69279037"),
                         (20000000000, "65353130")]:
            self.assertEqual(totp(secret, at, digits=8), code)

    # --- published data ----------------------------------------------------

    def test_servers_settings_and_flags(self):
        _, token, _ = self.register()
        self.assertEqual(self.call("GET", "api/servers?per_page=1000")[0], 401)
        status, reply = self.call("GET", "api/servers?per_page=1000", token=token)
        self.assertEqual(status, 200)
        with open(SERVERS) as f:
            fixture = json.load(f)
        self.assertEqual([s["id"] for s in reply["data"]], [s["id"] for s in fixture["servers"]])
        self.assertEqual(reply["pagination"]["total_items"], len(fixture["servers"]))
        first = reply["data"][0]
        self.assertEqual((first["vpn_country"], first["country"]["name"]), ("Germany", "Germany"))
        self.assertIn("remote ", first["udp_configuration"])
        self.assertIn("[Peer]", first["wireguard_configuration"])
        page = self.call("GET", "api/servers?per_page=2&page=2", token=token)[1]
        self.assertEqual(len(page["data"]), 2)
        self.assertEqual(page["pagination"]["current_page"], 2)

        status, reply = self.call("GET", "api/app-settings")
        self.assertEqual(status, 200)
        with open(os.path.join(self.folder, "certs", "ikev2_ca.pem")) as f:
            self.assertEqual(reply["data"]["ikev2_ca_certificate"], f.read().strip())
        for key in ("faq_url", "contact_us_url", "privacy_policy_url", "terms_and_conditions_url"):
            url = reply["data"][key]
            self.assertTrue(url.startswith("https://127.0.0.1:%d/" % self.backend.port), url)
            status, page = self.call("GET", url.split("/", 3)[3])
            self.assertEqual(status, 200)
            self.assertTrue(page.startswith(b"<!DOCTYPE html>"))
        status, svg = self.call("GET", first["country"]["icon"])
        self.assertEqual(status, 200)
        self.assertIn(b"<svg", svg)
        self.assertEqual(self.call("GET", "storage/flags/..%2Fservers.json")[0], 404)
        # A country the list's folder lacks comes from the vendored flag set.
        status, svg = self.call("GET", "storage/flags/se.svg")
        self.assertEqual(status, 200)
        self.assertIn(b"<svg", svg)
        self.assertEqual(self.call("GET", "storage/flags/zz.svg")[0], 404)

    def test_notification_inbox_and_read_state(self):
        username, token, _ = self.register()
        other_user, other, _ = self.register()
        inbox = lambda path="api/notifications": self.call("GET", path, token=token)[1]["data"]
        fresh = inbox()
        self.assertEqual((fresh["unread_count"], len(fresh["notifications"])), (2, 2))
        self.assertEqual(inbox()["notifications"], [])  # handed out once
        history = inbox("api/notifications?only_new=0&limit=50")["notifications"]
        self.assertEqual(len(history), 2)
        self.assertTrue(all(n["is_read"] is False and n["title"] for n in history))
        first = history[0]["id"]
        foreign = self.call("GET", "api/notifications", token=other)[1]["data"]["notifications"][0]["id"]
        self.assertEqual(self.call("POST", "api/notifications/%d/read" % foreign, {}, token=token)[0], 404)
        self.assertEqual(self.call("POST", "api/notifications/%d/read" % first, {}, token=token)[0], 200)
        history = inbox("api/notifications?only_new=0&limit=50")
        self.assertEqual(history["unread_count"], 1)
        self.assertEqual({n["id"]: n["is_read"] for n in history["notifications"]}[first], True)
        status, reply = self.call("POST", "api/_test/notifications",
                                  {"username": username, "title": "Maintenance", "body": "Tonight"})
        self.assertEqual(status, 200)
        news = inbox()
        self.assertEqual([n["title"] for n in news["notifications"]], ["Maintenance"])
        self.assertEqual(news["unread_count"], 2)
        self.assertEqual(self.call("POST", "api/notifications/read-all", {}, token=token)[0], 200)
        self.assertEqual(inbox()["unread_count"], 0)
        self.assertEqual(self.call("GET", "api/notifications", token=other)[1]["data"]["unread_count"], 2)

    def test_connection_statistics(self):
        _, token, _ = self.register()
        connect = {"server_id": 101, "platform": "windows", "device_id": "dev-7",
                   "device_name": "Desk", "country_name": "Germany"}
        status, reply = self.call("POST", "api/connection/connect", connect, token=token)
        self.assertEqual(status, 200)
        first = reply["data"]["connection_id"]
        self.assertIsInstance(first, int)
        self.assertEqual(self.call("POST", "api/connection/connect", {**connect, "server_id": 999},
                                   token=token)[0], 422)
        del connect["server_id"]  # the app leaves it out when the id is not a number
        second = self.call("POST", "api/connection/connect", connect, token=token)[1]["data"]["connection_id"]
        for body, expected in [({"connection_id": first, "device_id": "dev-7"}, 200),
                               ({"connection_id": first, "device_id": "dev-7"}, 404),
                               ({"device_id": "dev-7"}, 200),  # the newest open one: second
                               ({"device_id": "dev-7"}, 404)]:
            self.assertEqual(self.call("POST", "api/connection/disconnect", body, token=token)[0],
                             expected, body)
        records = {r["id"]: r for r in self.call("GET", "api/_test/connections")[1]["data"]}
        self.assertEqual(records[first]["server_id"], 101)
        self.assertIsNone(records[second]["server_id"])
        self.assertTrue(records[first]["disconnected_at"] and records[second]["disconnected_at"])

    # --- test-only endpoints -----------------------------------------------

    def test_fault_replies(self):
        cases = [  # status, kind, content type prefix, expected body (JSON or bytes check)
            (401, "message", "application/json", {"status": "fail", "message": "Something went wrong."}),
            (422, "fields", "application/json", None),
            (400, "empty-list", "application/json",
             {"status": "error", "message": "Nothing matched the request.", "data": []}),
            (400, "empty-list-no-message", "application/json", {"status": "error", "data": []}),
            (500, "html", "text/html", b"<!DOCTYPE html>"),
            (200, "text", "text/plain", b"plain text, not JSON"),
            (401, "text", "text/plain", b"plain text, not JSON"),
            (500, "json-list", "application/json", ["first", "second"]),
            (503, "error-message", "application/json",
             {"status": "error", "message": "Something went wrong on our side."}),
        ]
        for method in ("GET", "POST"):
            for status, kind, content_type, expected in cases:
                conn = http.client.HTTPSConnection("127.0.0.1", self.backend.port, timeout=10,
                                                   context=self.backend.context)
                conn.request(method, "/api/_test/reply?status=%d&kind=%s" % (status, kind), body=b"{}")
                reply = conn.getresponse()
                body = reply.read()
                conn.close()
                self.assertEqual(reply.status, status, kind)
                self.assertTrue(reply.getheader("Content-Type").startswith(content_type), kind)
                if isinstance(expected, bytes):
                    self.assertTrue(body.startswith(expected), kind)
                elif expected is not None:
                    self.assertEqual(json.loads(body), expected, kind)
        fields = self.call("GET", "api/_test/reply?status=422&kind=fields")[1]
        self.assertEqual([len(texts) for texts in fields["data"].values()], [1, 2])
        custom = self.call("GET", "api/_test/reply?status=400&kind=message&message=Try%20later")[1]
        self.assertEqual(custom["message"], "Try later")
        for query in ("status=418&kind=text", "status=400&kind=teapot", "kind=text&status=abc"):
            self.assertEqual(self.call("GET", "api/_test/reply?" + query)[0], 422, query)

    def test_redirect_and_reply_cut_short(self):
        target = "https://elsewhere.test/x?y=1"
        conn = http.client.HTTPSConnection("127.0.0.1", self.backend.port,
                                           context=self.backend.context, timeout=30)
        try:
            conn.request("GET", "/api/_test/redirect?to=" + urllib.parse.quote(target, safe=""))
            reply = conn.getresponse()
            reply.read()
            self.assertEqual((reply.status, reply.getheader("Location")), (302, target))
        finally:
            conn.close()
        self.assertEqual(self.call("GET", "api/_test/redirect?to=ftp%3A%2F%2Fx")[0], 422)
        with self.assertRaises(http.client.IncompleteRead):
            self.call("POST", "api/_test/cut", {})

    def test_slow_reply_leaves_other_requests_free(self):
        finished = threading.Event()
        result = {}

        def slow():
            result["reply"] = self.call("GET", "api/_test/slow?ms=4000", timeout=60)
            finished.set()

        slow_line = "GET /api/_test/slow -> 200 (delayed)"
        seen = self.backend.log_count(slow_line)
        worker = threading.Thread(target=slow)
        worker.start()
        self.assertTrue(self.backend.wait_for_log(slow_line, seen + 1))
        self.assertEqual(self.call("GET", "ip")[0], 200)
        self.assertFalse(finished.is_set(), "the quick request waited for the slow one")
        worker.join()
        self.assertEqual(result["reply"][0], 200)
        self.assertEqual(result["reply"][1]["data"]["ms"], 4000)
        # A client that gives up first leaves nothing behind.
        conn = http.client.HTTPSConnection("127.0.0.1", self.backend.port,
                                           context=self.backend.context, timeout=30)
        conn.request("GET", "/api/_test/slow?ms=800")
        self.assertTrue(self.backend.wait_for_log(slow_line, seen + 2))
        conn.close()
        # The same delay asked after it: by this answer the abandoned reply's
        # turn has come and gone.
        self.assertEqual(self.call("GET", "api/_test/slow?ms=800")[0], 200)
        self.assertEqual(self.call("GET", "ip")[0], 200)

    def test_upload_is_stored_and_described(self):
        _, token, _ = self.register()
        png = b"\x89PNG\r\n\x1a\n" + os.urandom(2000)
        boundary = "----tirn" + uuid.uuid4().hex

        def form(content):
            return (("--%s\r\nContent-Disposition: form-data; name=\"display_name\"\r\n\r\nPhoto Fan\r\n"
                     "--%s\r\nContent-Disposition: form-data; name=\"profile_image\"; filename=\"me.png\"\r\n"
                     "Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n")
                    % (boundary, boundary, len(content))).encode() + content + ("\r\n--%s--\r\n" % boundary).encode()

        headers = {"Content-Type": "multipart/form-data; boundary=" + boundary, "Accept": "application/json"}
        status, reply = self.call("POST", "api/user/update", token=token, raw=form(png), headers=headers)
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["data"]["display_name"], "Photo Fan")
        status, seen = self.call("GET", "api/_test/last-request")
        self.assertEqual(status, 200)
        self.assertEqual((seen["authorization_scheme"], seen["has_token"]), ("Bearer", True))
        self.assertNotIn(token, json.dumps(seen))
        self.assertEqual(seen["field_names"], ["display_name"])
        self.assertEqual(seen["headers"]["accept"], "application/json")
        [upload] = seen["files"]
        self.assertEqual((upload["part_name"], upload["file_name"], upload["content_type"], upload["length"]),
                         ("profile_image", "me.png", "application/octet-stream", len(png)))
        self.assertEqual(upload["sha256"], hashlib.sha256(png).hexdigest())
        status, photo = self.call("GET", reply["data"]["profile_image"])
        self.assertEqual((status, photo), (200, png))

        status, reply = self.call("POST", "api/user/update", token=token, raw=form(b"not an image"),
                                  headers=headers)
        self.assertEqual(status, 422)
        self.assertFields(reply, "profile_image")
        self.assertEqual(self.call("GET", "api/_test/last-request")[1]["files"][0]["length"], 12)


class PersistenceTest(unittest.TestCase):
    def test_accounts_and_test_ca_survive_a_restart(self):
        folder = tempfile.mkdtemp(prefix="devbackend-")
        try:
            first = Backend(folder)
            status, _ = first.request("POST", "api/user_registration", {
                "email": "", "password": "keep-me-1", "device_id": "d", "display_name": "Keeper",
                "username": "keeper"})
            self.assertEqual(status, 200)
            with open(first.ca) as f:
                ca = f.read()
            self.assertEqual(first.stop()[0], 0)
            second = Backend(folder)
            status, reply = second.request("POST", "api/login", {"username": "keeper",
                                                                  "password": "keep-me-1", "device_id": "d"})
            self.assertEqual(status, 200)
            with open(second.ca) as f:
                self.assertEqual(f.read(), ca)
            code, _, err = second.stop()
            self.assertEqual(code, 0, err)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    BINARY, SERVERS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
