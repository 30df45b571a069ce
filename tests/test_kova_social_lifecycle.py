#!/usr/bin/env python3
"""kova-social's link, unlink, list and check on the current road, where the
provider vouches for a token before it is stored, an unlink revokes the
grant and a known expiry saves the check (run under tests/fake_provider.py
--exec with KOVA_SOCIAL_API_MODE=current).

    test_kova_social_lifecycle.py TOOL ROOT
"""

import json
import os
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.request

TOOL = None
ROOT = None

FB_SHORT = "EAAB-lifecycle-short"
G_TOKEN = "ya29.lifecycle-access"
G_REFRESH = "1//lifecycle-refresh"
SECRETS = [FB_SHORT, G_TOKEN, G_REFRESH, "EAAB-long-lived", "ya29.renewed", "EAAB-offline"]


def database():
    return os.path.join(ROOT, "usr/kova/etc/filebrowser/socialaccountinfo.db")


def fake(method, path):
    request = urllib.request.Request(os.environ["KOVA_FAKE_HTTP"] + path, method=method)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return json.loads(answer.read().decode())


def sent():
    """"METHOD /path" of each request the fake answered since the last call."""
    lines = ["%s %s" % (r["method"], r["path"]) for r in fake("GET", "/_fake/requests")]
    fake("DELETE", "/_fake/requests")
    return lines


class Lifecycle(unittest.TestCase):
    outputs = []

    @classmethod
    def setUpClass(cls):
        if os.path.exists(database()):
            os.remove(database())
        cls.env = dict(os.environ)
        assert cls.env.get("KOVA_SOCIAL_API_MODE") == "current"

    @classmethod
    def tearDownClass(cls):
        joined = "\n".join(cls.outputs)
        for secret in SECRETS:
            assert secret not in joined, "a token reached the tool's output"

    def run_tool(self, *args, stdin="", env=None, status=0):
        done = subprocess.run([TOOL] + list(args), input=stdin, capture_output=True,
                              text=True, env=env or self.env, timeout=120)
        Lifecycle.outputs += [done.stdout, done.stderr]
        self.assertEqual(done.returncode, status,
                         "%s\nstdout: %s\nstderr: %s" % (args, done.stdout, done.stderr))
        return done

    def json_of(self, *args, **kw):
        return json.loads(self.run_tool("--json", *args, **kw).stdout)

    def test_1_link_asks_the_provider_first(self):
        sent()
        linked = self.json_of("link", "--uid", "ann", "--type", "Facebook", stdin=FB_SHORT)
        self.assertEqual((linked["social_id"], linked["long_lived"]), ("100004321", True))
        self.assertGreater(linked["expires_at"], time.time() + 5000000)
        self.assertEqual(sent(), ["GET /facebook/v26.0/debug_token",
                                  "GET /facebook/v26.0/oauth/access_token"])
        text = self.run_tool("link", "--uid", "ann", "--type", "Google",
                             stdin=G_TOKEN + "\n" + G_REFRESH + "\n").stdout
        self.assertIn("linked ann to Google (social id 108234567890123456789), expires 20", text)
        self.assertEqual(sent(), ["POST /google/tokeninfo"])

        # Refused, or not asked: nothing is stored.
        done = self.run_tool("link", "--uid", "cy", "--type", "Google", stdin="ya29.expired",
                             status=4)
        self.assertIn("7005", done.stderr)
        env = dict(self.env)
        env["KOVA_SOCIAL_GOOGLE_TOKENINFO_URL"] = os.environ["KOVA_FAKE_CLOSED"] + "/tokeninfo"
        done = self.run_tool("link", "--uid", "cy", "--type", "Google", stdin=G_TOKEN, env=env,
                             status=5)
        self.assertIn("7006", done.stderr)
        self.assertIn("could not ask the provider to vouch for the token", done.stderr)
        # The old road stores without asking, and needs the social id.
        self.run_tool("link", "--uid", "cy", "--type", "Facebook", "--offline",
                      stdin="EAAB-offline", status=2)
        self.run_tool("link", "--uid", "cy", "--type", "Facebook", "--offline", "--social-id",
                      "77", stdin="EAAB-offline")
        self.assertEqual(sent(), ["POST /google/tokeninfo"])

    def test_2_list_shows_expiry(self):
        listed = {(e["uid"], e["social_type"]): e for e in self.json_of("list")}
        self.assertEqual(sorted(listed), [("ann", "Facebook"), ("ann", "Google"),
                                          ("cy", "Facebook")])
        self.assertTrue(listed[("ann", "Facebook")]["long_lived"])
        self.assertFalse(listed[("ann", "Google")]["long_lived"])
        self.assertGreater(listed[("ann", "Google")]["expires_at"], time.time() + 3000)
        self.assertEqual(listed[("cy", "Facebook")]["expires_at"], 0)
        # What was granted, and Facebook's data access.
        self.assertEqual(listed[("ann", "Facebook")]["scopes"], ["public_profile", "user_friends"])
        self.assertGreater(listed[("ann", "Facebook")]["data_access_expires_at"], time.time())
        self.assertIn("https://www.googleapis.com/auth/contacts.readonly",
                      listed[("ann", "Google")]["scopes"])
        self.assertEqual(listed[("ann", "Google")]["data_access_expires_at"], 0)
        self.assertEqual(listed[("cy", "Facebook")]["scopes"], [])
        text = self.run_tool("list").stdout
        self.assertIn("\texpires\texchanged\tscopes\tdata access", text)
        self.assertRegex(text, r"\tlong-lived\tpublic_profile,user_friends\t20\d\d-")
        self.assertIn("cy\tFacebook\t77\t****\t-\tunknown\t-\tunknown\tunknown", text)
        self.assertRegex(text, r"ann\tFacebook\t100004321\t\*\*\*\*\t-\t20\d\d-\d\d-\d\d "
                               r"\d\d:\d\d UTC\tlong-lived")

    def test_3_check_shows_what_it_took(self):
        sent()
        fresh = self.json_of("check", "--uid", "ann", "--type", "Google")
        self.assertEqual((fresh["outcome"], fresh["requests"]), ("fresh", 0))
        self.assertEqual(sent(), [])
        unknown = self.json_of("check", "--uid", "cy", "--type", "Facebook")
        self.assertEqual((unknown["outcome"], unknown["requests"], unknown["expires_at"]),
                         ("checked", 1, 0))
        # A margin longer than the token's life: Google renews it at once.
        env = dict(self.env)
        env["KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS"] = "7200"
        text = self.run_tool("check", "--uid", "ann", "--type", "Google", env=env).stdout
        self.assertIn("renewed with 1 provider request; expires 20", text)
        self.assertEqual(sent(), ["GET /facebook/v26.0/me", "POST /google/o/oauth2/token"])

        # --ask asks the provider about a token known to be fresh.
        asked = self.json_of("check", "--ask", "--uid", "ann", "--type", "Google")
        self.assertEqual((asked["outcome"], asked["requests"]), ("checked", 1))
        self.assertEqual(sent(), ["GET /people/v1/people/me"])

    def test_3_check_says_a_renewal_failed(self):
        """Inside the margin with the token endpoint down: handed out, and said so."""
        env = dict(self.env)
        env["KOVA_SOCIAL_EXPIRY_MARGIN_SECONDS"] = "7200"
        env["KOVA_SOCIAL_GOOGLE_TOKEN_URL"] = os.environ["KOVA_FAKE_HTTP"] + "/status/503"
        expires = {e["social_type"]: e["expires_at"]
                   for e in self.json_of("list", "--uid", "ann")}["Google"]
        sent()
        done = self.run_tool("--json", "check", "--uid", "ann", "--type", "Google", env=env)
        checked = json.loads(done.stdout)
        self.assertEqual((checked["valid"], checked["outcome"], checked["requests"],
                          checked["expires_at"]), (True, "renewal_failed", 1, expires))
        self.assertIn("the renewal failed", done.stderr)
        self.assertEqual(sent(), ["POST /status/503"])
        text = self.run_tool("check", "--uid", "ann", "--type", "Google", env=env).stdout
        self.assertRegex(text, r"^valid until it expires 20\d\d-\d\d-\d\d \d\d:\d\d UTC: ann "
                               r"at Google .*; its renewal failed \(1 provider request\)\n$")

    def test_4_unlink_revokes(self):
        sent()
        unlinked = self.json_of("unlink", "--uid", "ann", "--type", "Google")
        self.assertEqual((unlinked["revoked"], unlinked["revoke_error"]), (True, 0))
        self.assertEqual(sent(), ["POST /google/revoke"])
        text = self.run_tool("unlink", "--uid", "ann", "--type", "Facebook").stdout
        self.assertIn("the grant was revoked at the provider", text)
        self.assertEqual(sent(), ["DELETE /facebook/v26.0/me/permissions"])
        text = self.run_tool("unlink", "--uid", "cy", "--type", "Facebook",
                             "--local-only").stdout
        self.assertIn("the grant stays at the provider", text)
        self.assertEqual(sent(), [])
        self.assertEqual(self.json_of("list"), [])
        self.run_tool("unlink", "--uid", "cy", "--type", "Facebook", status=3)

    def test_5_events_tell_what_happened(self):
        trail = self.json_of("events", "--uid", "ann", "--type", "Google")
        self.assertEqual([(e["event"], e["cause"]) for e in trail],
                         [("revoked", "revoke"), ("unlinked", ""), ("renewed", "refresh"),
                          ("linked", "")])
        self.assertTrue(all(e["uid"] == "ann" and e["social_type"] == "Google" for e in trail))
        self.assertEqual(len(self.json_of("events", "--limit", "2")), 2)
        text = self.run_tool("events", "--uid", "cy").stdout
        self.assertIn("at\tuid\tsocial type\tevent\tcause", text)
        self.assertRegex(text, r"UTC\tcy\tFacebook\tunlinked\t-")
        self.assertIn("no events", self.run_tool("events", "--uid", "nobody").stdout)
        self.run_tool("events", "--limit", "0", status=2)

    def test_6_maintain_with_times_written_into_the_state(self):
        self.run_tool("link", "--uid", "dee", "--type", "Google",
                      stdin=G_TOKEN + "\n" + G_REFRESH + "\n")
        self.run_tool("link", "--uid", "dee", "--type", "Facebook", stdin=FB_SHORT)
        self.run_tool("link", "--uid", "eve", "--type", "Google", stdin=G_TOKEN + "\n")
        now = int(time.time())
        with sqlite3.connect(database()) as db:
            db.execute("UPDATE socialAccountState SET renewed_at = ? WHERE uid = 'dee' AND "
                       "social_type = 'Google'", (now - 200 * 86400,))
            db.execute("UPDATE socialAccountState SET expires_at = ? WHERE uid = 'dee' AND "
                       "social_type = 'Facebook'", (now + 3 * 86400,))
        sent()
        dry = self.json_of("maintain", "--dry-run")
        self.assertEqual(sorted((d["uid"], d["social_type"], d["action"]) for d in dry["due"]),
                         [("dee", "Facebook", "exchange"), ("dee", "Google", "refresh")])
        self.assertEqual([(l["uid"], l["social_type"]) for l in dry["lapsing"]], [("eve", "Google")])
        self.assertEqual(sent(), [])

        text = self.run_tool("maintain").stdout
        self.assertIn("3 link(s) checked, 2 renewed, 0 failed, 2 provider request(s)", text)
        self.assertIn("lapsing: eve at Google, expires 20", text)
        self.assertEqual(sorted(sent()), ["GET /facebook/v26.0/oauth/access_token",
                                          "POST /google/o/oauth2/token"])
        self.assertEqual(self.json_of("maintain", "--dry-run")["due"], [])
        self.assertEqual([(e["event"], e["cause"]) for e in
                          self.json_of("events", "--uid", "dee", "--limit", "2")],
                         [("renewed", "maintenance"), ("renewed", "maintenance")])


if __name__ == "__main__":
    TOOL, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
