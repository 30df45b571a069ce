#!/usr/bin/env python3
"""kova-social's authorize, link --code and facebook-callback on the current
road, against the fake provider's consent pages and token endpoints (run
under tests/fake_provider.py --exec with KOVA_SOCIAL_API_MODE=current).

    test_kova_social_provider_side.py TOOL ROOT
"""

import base64
import hashlib
import hmac
import http.client
import json
import os
import ssl
import subprocess
import sys
import time
import unittest
import urllib.parse

TOOL = None
ROOT = None
REDIRECT = "https://files.example/social/callback"
APP_SECRET = "fake-facebook-app-secret"


def database():
    return os.path.join(ROOT, "usr/kova/etc/filebrowser/socialaccountinfo.db")


def consent(url):
    """The user agrees: the consent page's redirect, not followed."""
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=os.environ["KOVA_SOCIAL_CA_FILE"])
    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context,
                                             timeout=10)
    connection.request("GET", parts.path + "?" + parts.query)
    answer = connection.getresponse()
    assert answer.status == 302, answer.status
    back = urllib.parse.parse_qs(urllib.parse.urlsplit(answer.getheader("Location")).query)
    connection.close()
    return back["code"][0], back["state"][0]


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def signed_request(payload, secret=APP_SECRET):
    encoded = b64url(json.dumps(payload).encode())
    signature = hmac.new(secret.encode(), encoded.encode(), hashlib.sha256).digest()
    return b64url(signature) + "." + encoded


class ProviderSide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.path.exists(database()):
            os.remove(database())
        cls.env = dict(os.environ)
        assert cls.env.get("KOVA_SOCIAL_API_MODE") == "current"

    def run_tool(self, *args, stdin="", status=0):
        done = subprocess.run([TOOL] + list(args), input=stdin, capture_output=True, text=True,
                              env=self.env, timeout=120)
        self.assertEqual(done.returncode, status,
                         "%s\nstdout: %s\nstderr: %s" % (args, done.stdout, done.stderr))
        return done

    def authorize(self, social_type):
        started = json.loads(self.run_tool("--json", "authorize", "--type", social_type,
                                           "--redirect-uri", REDIRECT).stdout)
        code, state = consent(started["url"])
        self.assertEqual(state, started["state"])
        return code, started["code_verifier"]

    def test_authorize_then_link_with_the_code(self):
        for social_type, social_id in (("Google", "108234567890123456789"),
                                       ("Facebook", "100004321")):
            code, verifier = self.authorize(social_type)
            linked = json.loads(self.run_tool(
                "--json", "link", "--uid", "code-ann", "--type", social_type, "--code", code,
                "--verifier", verifier, "--redirect-uri", REDIRECT).stdout)
            self.assertEqual(linked["social_id"], social_id)
            self.assertTrue(linked["linked"])
            self.assertFalse(linked["refresh_token_missing"])
        listed = json.loads(self.run_tool("--json", "list", "--uid", "code-ann").stdout)
        self.assertEqual(sorted(r["social_type"] for r in listed), ["Facebook", "Google"])

    def test_refusals(self):
        code, verifier = self.authorize("Google")
        wrong = ("B" if verifier[0] == "A" else "A") + verifier[1:]
        done = self.run_tool("link", "--uid", "code-bo", "--type", "Google", "--code", code,
                             "--verifier", wrong, "--redirect-uri", REDIRECT, status=4)
        self.assertNotIn(code, done.stderr)
        self.assertNotIn(wrong, done.stderr)
        self.run_tool("authorize", "--type", "Google", "--redirect-uri",
                      "http://files.example/cb", status=2)
        self.run_tool("link", "--uid", "code-bo", "--type", "Google", "--code", "4/x",
                      status=2)
        listed = json.loads(self.run_tool("--json", "list", "--uid", "code-bo").stdout)
        self.assertEqual(listed, [])

    def test_facebook_callback(self):
        code, verifier = self.authorize("Facebook")
        self.run_tool("link", "--uid", "cb-cy", "--type", "Facebook", "--code", code,
                      "--verifier", verifier, "--redirect-uri", REDIRECT)
        payload = {"algorithm": "HMAC-SHA256", "user_id": "100004321",
                   "issued_at": int(time.time())}
        forged = signed_request(payload, "another-secret")
        done = self.run_tool("facebook-callback", "deletion",
                             stdin="signed_request=" + forged, status=12)
        self.assertNotIn(forged, done.stderr)
        self.assertEqual(len(json.loads(self.run_tool("--json", "list", "--uid",
                                                      "cb-cy").stdout)), 1)
        # Every local user linked to that Facebook user goes.
        linked = [r for r in json.loads(self.run_tool("--json", "list").stdout)
                  if r["social_type"] == "Facebook" and r["social_id"] == "100004321"]
        answer = json.loads(self.run_tool("facebook-callback", "deletion",
                                          stdin="signed_request=" + signed_request(payload)).stdout)
        self.assertEqual(answer["deleted"], len(linked))
        self.assertGreaterEqual(len(linked), 1)
        self.assertRegex(answer["confirmation_code"], r"\A[0-9a-f]{32}\Z")
        self.assertEqual(answer["url"], "")
        self.assertEqual(json.loads(self.run_tool("--json", "list", "--uid", "cb-cy").stdout), [])
        again = json.loads(self.run_tool("facebook-callback", "deauthorize",
                                         stdin=signed_request(payload) + "\n").stdout)
        self.assertEqual(again, {"deleted": 0})
        self.run_tool("facebook-callback", "revoke", stdin="", status=2)


if __name__ == "__main__":
    TOOL, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
