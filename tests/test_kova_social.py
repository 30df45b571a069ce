#!/usr/bin/env python3
"""kova-social as an operator runs it: a real process over the shared library,
against the fake provider (run this under tests/fake_provider.py --exec).

    test_kova_social.py TOOL ROOT

ROOT is the library's KOVA_ROOT; the account database under it is removed
first. Each case checks the exit status, the output, and that no token ever
reaches standard output or standard error.
"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = None
ROOT = None

FB_TOKEN = "EAAB-tool-secret-access"
G_TOKEN = "ya29.expired-tool-secret"     # refused: the check renews it
G_REFRESH = "1//tool-secret-refresh"
STALE_FB = "EAAB-expired-tool-secret"
SECRETS = [FB_TOKEN, G_TOKEN, G_REFRESH, STALE_FB, "ya29.renewed"]


def database():
    return os.path.join(ROOT, "usr/kova/etc/filebrowser/socialaccountinfo.db")


class Tool(unittest.TestCase):
    outputs = []

    @classmethod
    def setUpClass(cls):
        if os.path.exists(database()):
            os.remove(database())
        cls.scratch = tempfile.TemporaryDirectory(prefix="kova-social-test-")
        # The poster runs "php SCRIPT JSON" through /bin/sh: a stand-in php
        # writes down what it was given.
        cls.posted = os.path.join(cls.scratch.name, "posted.txt")
        php = os.path.join(cls.scratch.name, "php")
        with open(php, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$2" >> "%s"\n' % cls.posted)
        os.chmod(php, stat.S_IRWXU)
        cls.env = dict(os.environ)
        cls.env["PATH"] = cls.scratch.name + os.pathsep + os.environ.get("PATH", "")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()
        joined = "\n".join(cls.outputs)
        for secret in SECRETS:
            assert secret not in joined, "a token reached the tool's output"

    def run_tool(self, *args, stdin="", env=None, status=0):
        done = subprocess.run([TOOL] + list(args), input=stdin, capture_output=True,
                              text=True, env=env or self.env, timeout=120)
        Tool.outputs += [done.stdout, done.stderr]
        self.assertEqual(done.returncode, status,
                         "%s\nstdout: %s\nstderr: %s" % (args, done.stdout, done.stderr))
        return done

    def json_of(self, *args, **kw):
        return json.loads(self.run_tool("--json", *args, **kw).stdout)

    def link(self, uid, kind, social_id, tokens, status=0, *extra):
        return self.run_tool("link", "--uid", uid, "--type", kind, "--social-id", social_id,
                             *extra, stdin=tokens, status=status)

    def test_1_link_and_list(self):
        self.assertEqual(self.json_of("list"), [])
        self.link("ann", "Facebook", "100004321", FB_TOKEN + "\n")
        tokens = os.path.join(self.scratch.name, "google-tokens")
        with open(tokens, "w") as f:
            f.write("%s\r\n%s\r\n" % (G_TOKEN, G_REFRESH))
        self.run_tool("link", "--uid", "ann", "--type", "Google", "--social-id", "1082",
                      "--tokens-from", tokens)
        # A token the provider refuses can only be stored without asking it.
        self.link("bob", "Facebook", "100009999", STALE_FB, 4)
        self.link("bob", "Facebook", "100009999", STALE_FB, 0, "--offline")

        listed = self.json_of("list")
        self.assertEqual([(e["uid"], e["social_type"], e["social_id"]) for e in listed],
                         [("ann", "Facebook", "100004321"), ("ann", "Google", "1082"),
                          ("bob", "Facebook", "100009999")])
        self.assertEqual([(e["access_token"], e["refresh_token"]) for e in listed],
                         [("****", ""), ("****", "****"), ("****", "")])
        self.assertEqual([e["uid"] for e in self.json_of("list", "--uid", "bob")], ["bob"])
        text = self.run_tool("list").stdout
        self.assertIn("ann\tGoogle\t1082\t****\t****", text)
        self.assertIn("no linked accounts", self.run_tool("list", "--uid", "nobody").stdout)

    def test_2_link_refusals(self):
        cases = [
            # (what, args, stdin, status, in stderr)
            ("already linked", ["--uid", "ann", "--type", "Facebook", "--offline"], FB_TOKEN, 9,
             "already linked"),
            ("no token", ["--uid", "cy", "--type", "Facebook"], "", 8, "no access token"),
            ("type in the wrong case", ["--uid", "cy", "--type", "facebook"], FB_TOKEN, 6,
             "7007 WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE"),
            ("missing file", ["--uid", "cy", "--type", "Google", "--tokens-from",
                              "/nonexistent/tokens"], "", 8, "cannot open"),
        ]
        for what, args, stdin, status, message in cases:
            with self.subTest(what):
                done = self.run_tool("link", "--social-id", "1", *args, stdin=stdin,
                                     status=status)
                self.assertIn(message, done.stderr)
        self.assertEqual(len(self.json_of("list")), 3)

    def test_3_check(self):
        self.assertEqual(self.json_of("check", "--uid", "ann", "--type", "Facebook"),
                         {"uid": "ann", "social_type": "Facebook", "social_id": "100004321",
                          "valid": True, "outcome": "checked", "requests": 1, "expires_at": 0})
        # Google refuses the stored token; the check renews it.
        self.assertIn("valid", self.run_tool("check", "--uid", "ann", "--type", "Google").stdout)
        done = self.run_tool("check", "--uid", "nobody", "--type", "Google", status=3)
        self.assertIn("7003 WEBAPI_SOCIAL_ERR_NO_TOKEN", done.stderr)
        done = self.run_tool("check", "--uid", "ann", "--type", "Twitter", status=3)
        # Out of reach: 7006, and the record stays.
        env = dict(self.env)
        env["KOVA_SOCIAL_FACEBOOK_API_URL"] = os.environ["KOVA_FAKE_CLOSED"] + "/facebook/"
        done = self.run_tool("check", "--uid", "ann", "--type", "Facebook", env=env, status=5)
        self.assertIn("7006 WEBAPI_SOCIAL_ERR_REQUEST_FAILED", done.stderr)
        # Rejected: 7005, and the factory deletes the record.
        done = self.run_tool("check", "--uid", "bob", "--type", "Facebook", status=4)
        self.assertIn("7005 WEBAPI_SOCIAL_ERR_TOKEN_INVALID", done.stderr)
        self.assertEqual(self.json_of("list", "--uid", "bob"), [])

    def test_4_profile_friends_post(self):
        profile = self.json_of("profile", "--uid", "ann", "--type", "Google", "--size", "64")
        self.assertEqual(profile["id"], "108234567890123456789")
        self.assertTrue(profile["pic"].endswith("sz=64"), profile["pic"])
        self.assertIn("name\tAnn Example",
                      self.run_tool("profile", "--uid", "ann", "--type", "Facebook").stdout)
        self.run_tool("profile", "--uid", "ann", "--type", "Facebook", "--size", "big", status=2)

        first = self.json_of("friends", "--uid", "ann", "--type", "Google")
        self.assertEqual(len(first["data"]), 2)
        self.assertNotEqual(first["next_token"], "")
        every = self.json_of("friends", "--uid", "ann", "--type", "Google", "--all")
        self.assertEqual([p["name"] for p in every["data"]],
                         ["Dee Dunn", "Eli Ezra", "Fay Fox", "Gus Gray", "Hal Hunt"])
        self.assertEqual(every["next_token"], "")
        text = self.run_tool("friends", "--uid", "ann", "--type", "Facebook").stdout
        self.assertIn("100002\tBo Baker", text)
        self.assertIn("3 shown", text)

        self.run_tool("post", "--uid", "ann", "--message", "it's \"here\"; $(no)",
                      "--to", "100001", "--links", "https://files.example/s/1")
        with open(self.posted) as f:
            posted = json.loads(f.read().splitlines()[-1])
        self.assertEqual((posted["message"], posted["to"], posted["sid"]),
                         ("it's \"here\"; $(no)", "100001", "100004321"))
        self.run_tool("post", "--uid", "nobody", "--message", "m", status=3)

    def test_5_unlink(self):
        self.assertIn("unlinked", self.run_tool("unlink", "--uid", "ann", "--type",
                                                "Google").stdout)
        done = self.run_tool("unlink", "--uid", "ann", "--type", "Google", status=3)
        self.assertIn("7003", done.stderr)
        self.assertEqual([e["social_type"] for e in self.json_of("list")], ["Facebook"])

    def test_6_usage(self):
        for command in ["list", "link", "unlink", "check", "profile", "friends", "post"]:
            with self.subTest(command):
                self.assertIn("Exit status", self.run_tool(command, "--help").stdout)
        for args in [[], ["nonsense"], ["check", "--uid", "ann"],
                     ["link", "--uid", "a", "--type", "Facebook", "--social-id", "1",
                      "--access-token", "x"]]:
            with self.subTest(args):
                self.run_tool(*args, status=2)


if __name__ == "__main__":
    TOOL, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
