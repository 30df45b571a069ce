#!/usr/bin/env python3
"""kova-social as an operator runs it: a real process over the shared library,
against the fake provider (run this under tests/fake_provider.py --exec).

    test_kova_social.py TOOL ROOT

ROOT is the library's KOVA_ROOT; the account database under it is removed
first. Each case checks the exit status, the output, and that no token ever
reaches standard output or standard error.
"""

import http.server
import json
import os
import pty
import select
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

TOOL = None
ROOT = None

FB_TOKEN = "EAAB-tool-secret-access"
G_TOKEN = "ya29.expired-tool-secret"     # refused: the check renews it
G_REFRESH = "1//tool-secret-refresh"
STALE_FB = "EAAB-expired-tool-secret"
SECRETS = [FB_TOKEN, G_TOKEN, G_REFRESH, STALE_FB, "ya29.renewed"]


def folder():
    return os.path.join(ROOT, "usr/kova/etc/filebrowser")


def database():
    return os.path.join(folder(), "socialaccountinfo.db")


def settings_file():
    return os.path.join(folder(), "socialaccount.conf")


def closed_ancestor(path):
    """The highest directory on the way to path that other users cannot enter."""
    closed = None
    while path not in ("/", ""):
        if not os.stat(path).st_mode & stat.S_IXOTH:
            closed = path
        path = os.path.dirname(path)
    return closed


# Run in a mount namespace of its own where the tool and ROOT are reachable
# by every user, as the appliance's paths are: the checkout may sit below a
# private folder (mktemp -d), which the service user cannot cross.
REACHABLE = r"""set -e
mount --make-rprivate /
hold=$(mktemp -d /dev/shm/kova-hold.XXXXXX)
mount --bind "$2" "$hold"
mount -t tmpfs -o mode=0755 tmpfs "$1"
mkdir -p "$2"
mount --bind "$hold" "$2"
shift 2
umount "$hold" && rmdir "$hold"
"$@"
"""


def reachable(command):
    needed = os.path.commonpath([os.path.realpath(ROOT), os.path.realpath(TOOL)])
    closed = closed_ancestor(needed)
    if closed is None:
        return command
    return ["unshare", "--mount", "sh", "-c", REACHABLE, "sh", closed, needed] + command


def records():
    """Every stored record, read straight from the file."""
    connection = sqlite3.connect("file:%s?mode=ro" % database(), uri=True)
    try:
        return connection.execute("SELECT * FROM socialAccountInfo "
                                  "ORDER BY uid, social_type").fetchall()
    finally:
        connection.close()


# Values of the settings the fake provider hands the tool: never shown either.
SETTING_SECRETS = ["KOVA_SOCIAL_GOOGLE_CLIENT_ID", "KOVA_SOCIAL_GOOGLE_CLIENT_SECRET",
                   "KOVA_SOCIAL_FACEBOOK_APP_SECRET"]


def overwrite(path, data):
    with open(path, "wb") as f:
        f.write(data)


def script(answer):
    """Has the fake provider give `answer` on its path."""
    request = urllib.request.Request(os.environ["KOVA_FAKE_HTTP"] + "/_fake/script",
                                     data=json.dumps(answer).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).read()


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
        for secret in SECRETS + [os.environ[name] for name in SETTING_SECRETS]:
            assert secret not in joined, "a token reached the tool's output"

    def run_tool(self, *args, stdin="", env=None, status=0):
        done = subprocess.run([TOOL] + list(args), input=stdin, capture_output=True,
                              text=True, env=env or self.env, timeout=120,
                              errors="backslashreplace")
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

    def test_2_bad_input(self):
        """Each bad input: its message, its exit status, and the store as it was."""
        fb_two_lines = os.path.join(self.scratch.name, "fb-two-lines")
        with open(fb_two_lines, "w") as f:
            f.write(FB_TOKEN + "\nsomething-else\n")
        os.chmod(fb_two_lines, 0o600)
        link = ["link", "--social-id", "1"]
        cases = [
            # (what, args, stdin, status, in stderr)
            ("already linked", link + ["--uid", "ann", "--type", "Facebook", "--offline"], FB_TOKEN, 9,
             "already linked"),
            ("no token", link + ["--uid", "cy", "--type", "Facebook"], "", 8, "no access token"),
            ("only blanks", link + ["--uid", "cy", "--type", "Facebook"], " \t\r\n", 8,
             "no access token"),
            ("type in the wrong case", link + ["--uid", "cy", "--type", "facebook"], FB_TOKEN, 6,
             "did you mean Facebook?"),
            ("check, type in the wrong case", ["check", "--uid", "ann", "--type", "GOOGLE"], "", 6,
             "did you mean Google?: 7007 WEBAPI_SOCIAL_ERR_UNSUPPORTED_TYPE"),
            ("unknown type", ["unlink", "--uid", "ann", "--type", "Twitter"], "", 6,
             "unsupported social type \"Twitter\" (Facebook or Google)"),
            ("missing file", link + ["--uid", "cy", "--type", "Google", "--tokens-from",
                                     "/nonexistent/tokens"], "", 8, "cannot open"),
            ("a Facebook file with a second line",
             link + ["--uid", "cy", "--type", "Facebook", "--tokens-from", fb_two_lines], "", 8,
             "a second line"),
            ("Facebook input with a second line", link + ["--uid", "cy", "--type", "Facebook"],
             FB_TOKEN + "\n" + G_REFRESH + "\n", 8, "a second line"),
            ("Google input with a third line", link + ["--uid", "cy", "--type", "Google"],
             "a\nb\nc\n", 8, "more than two lines"),
            ("empty uid", link + ["--uid", "", "--type", "Facebook"], FB_TOKEN, 2,
             "kova-social: --uid: must not be empty"),
            ("uid with an escape", ["check", "--uid", "ann\x1b[2J", "--type", "Google"], "", 2,
             "--uid: must not hold control characters"),
            ("uid with a newline", ["list", "--uid", "ann\nbob"], "", 2,
             "--uid: must not hold control characters"),
            ("empty message", ["post", "--uid", "ann", "--message", ""], "", 2,
             "--message: must not be empty"),
            ("size zero", ["profile", "--uid", "ann", "--type", "Google", "--size", "0"], "", 2,
             "--size: must be a positive integer up to 4096"),
            ("size too large", ["profile", "--uid", "ann", "--type", "Google", "--size", "4097"],
             "", 2, "a positive integer up to 4096"),
            ("size not a number", ["profile", "--uid", "ann", "--type", "Google", "--size", "big"],
             "", 2, "a positive integer up to 4096"),
            ("a token on the command line", link + ["--uid", "cy", "--type", "Facebook",
                                                    "--access-token", "x"], "", 2,
             "--access-token"),
            ("unknown command", ["nonsense"], "", 2, "kova-social: unknown command \"nonsense\""),
            ("no command", [], "", 2, "kova-social: A subcommand is required"),
            ("missing option", ["check", "--uid", "ann"], "", 2, "kova-social: --type is required"),
            ("not linked", ["check", "--uid", "nobody", "--type", "Google"], "", 3,
             "7003 WEBAPI_SOCIAL_ERR_NO_TOKEN"),
        ]
        before = records()
        for what, args, stdin, status, message in cases:
            with self.subTest(what):
                done = self.run_tool(*args, stdin=stdin, status=status)
                self.assertIn(message, done.stderr)
                self.assertTrue(done.stderr.startswith("kova-social"), done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(records(), before)

    def test_2_json_errors(self):
        cases = [
            (["check", "--uid", "nobody", "--type", "Google"], 3,
             {"command": "check", "status": 3, "code": 7003,
              "name": "WEBAPI_SOCIAL_ERR_NO_TOKEN"}),
            (["check", "--uid", "ann", "--type", "google"], 6,
             {"command": "check", "status": 6, "code": 7007}),
            (["nonsense"], 2, {"command": "", "status": 2}),
            (["profile", "--size", "-1", "--uid", "ann", "--type", "Google"], 2, {"status": 2}),
        ]
        for args, status, expected in cases:
            with self.subTest(args):
                done = self.run_tool("--json", *args, status=status)
                error = json.loads(done.stderr)["error"]
                self.assertEqual({k: error[k] for k in expected}, expected)
                self.assertIn("message", error)

    def test_2_tokens_trimmed_and_file_warning(self):
        tokens = os.path.join(self.scratch.name, "readable-tokens")
        with open(tokens, "w") as f:
            f.write("  %s \t\r\n\t%s  \r\n\n" % (G_TOKEN, G_REFRESH))
        os.chmod(tokens, 0o644)
        done = self.run_tool("link", "--uid", "dee", "--type", "Google", "--social-id", "7",
                             "--tokens-from", tokens, "--offline")
        self.assertIn("can be read by other users", done.stderr)
        self.assertEqual([r for r in records() if r[0] == "dee"],
                         [("dee", "7", "Google", G_TOKEN, G_REFRESH)])
        os.chmod(tokens, 0o600)
        done = self.run_tool("link", "--uid", "eve", "--type", "Google", "--social-id", "8",
                             "--tokens-from", tokens, "--offline")
        self.assertNotIn("warning", done.stderr)
        for uid in ("dee", "eve"):
            self.run_tool("unlink", "--uid", uid, "--type", "Google")

    def test_3_check(self):
        self.assertEqual(self.json_of("check", "--uid", "ann", "--type", "Facebook"),
                         {"uid": "ann", "social_type": "Facebook", "social_id": "100004321",
                          "valid": True, "outcome": "checked", "requests": 1, "expires_at": 0})
        # Google refuses the stored token; the check renews it.
        self.assertIn("valid", self.run_tool("check", "--uid", "ann", "--type", "Google").stdout)
        done = self.run_tool("check", "--uid", "nobody", "--type", "Google", status=3)
        self.assertIn("7003 WEBAPI_SOCIAL_ERR_NO_TOKEN", done.stderr)
        done = self.run_tool("check", "--uid", "ann", "--type", "Twitter", status=6)
        self.assertIn("7007", done.stderr)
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

        done = self.run_tool("post", "--uid", "ann", "--message", "it's \"here\"; $(no)",
                             "--to", "100001", "--links", "https://files.example/s/1")
        # It knows the poster ran, not that Facebook took the message.
        self.assertEqual(done.stdout, "handed to the poster for ann\n")
        self.assertEqual(self.json_of("post", "--uid", "ann", "--message", "m"),
                         {"uid": "ann", "handed_to_poster": True})
        with open(self.posted) as f:
            posted = json.loads(f.read().splitlines()[-2])
        self.assertEqual((posted["message"], posted["to"], posted["sid"]),
                         ("it's \"here\"; $(no)", "100001", "100004321"))
        self.run_tool("post", "--uid", "nobody", "--message", "m", status=3)
        # No php the shell can find: the poster did not run.
        no_php = dict(self.env, PATH="/nonexistent")
        done = self.run_tool("post", "--uid", "ann", "--message", "m", env=no_php, status=10)
        self.assertIn("the poster could not be run", done.stderr)
        self.assertNotIn("handed", done.stdout)

    def test_5_unlink(self):
        self.assertIn("unlinked", self.run_tool("unlink", "--uid", "ann", "--type",
                                                "Google").stdout)
        done = self.run_tool("unlink", "--uid", "ann", "--type", "Google", status=3)
        self.assertIn("7003", done.stderr)
        self.assertEqual([e["social_type"] for e in self.json_of("list")], ["Facebook"])

    def test_3_check_says_the_cause(self):
        """A check that ends in 7006 names the web request error behind it."""
        env = dict(self.env)
        env["KOVA_SOCIAL_FACEBOOK_API_URL"] = os.environ["KOVA_FAKE_CLOSED"] + "/facebook/"
        done = self.run_tool("--verbose", "check", "--uid", "ann", "--type", "Facebook",
                             env=env, status=5)
        self.assertIn("7006 WEBAPI_SOCIAL_ERR_REQUEST_FAILED", done.stderr)
        self.assertIn("cause: facebook_api_url", done.stderr)
        self.assertIn("5 CRED_ERR_CONNECT", done.stderr)
        done = self.run_tool("check", "--uid", "ann", "--type", "Facebook", env=env, status=5)
        self.assertIn("--verbose or kova-social doctor says why", done.stderr)

        env["KOVA_SOCIAL_FACEBOOK_API_URL"] = os.environ["KOVA_FAKE_UNTRUSTED"] + "/facebook/"
        done = self.run_tool("--json", "--verbose", "check", "--uid", "ann", "--type",
                             "Facebook", env=env, status=5)
        error = json.loads(done.stderr.strip().splitlines()[-1])["error"]
        self.assertEqual(error["code"], 7006)
        self.assertEqual([(c["endpoint"], c["error"], c["name"]) for c in error["cause"]],
                         [("facebook_api_url", 6, "CRED_ERR_TLS")])
        self.assertIn("self-signed", error["cause"][0]["tls"])
        self.assertEqual(len([r for r in records() if r[:3] == ("ann", "100004321", "Facebook")]),
                         1)

    def test_3_broken_database_is_a_store_failure(self):
        saved = database() + ".saved"
        shutil.copy2(database(), saved)
        try:
            with open(database(), "wb") as f:
                f.write(b"this is not an SQLite database, it only sits where one should\n" * 64)
            for args in (["check", "--uid", "ann", "--type", "Google"],
                         ["unlink", "--uid", "ann", "--type", "Google"],
                         ["link", "--uid", "cy", "--type", "Facebook", "--social-id", "1"],
                         ["list"]):
                with self.subTest(args):
                    done = self.run_tool(*args, stdin=FB_TOKEN, status=7)
                    self.assertIn("token store", done.stderr)
                    self.assertNotIn("not linked", done.stderr)
        finally:
            os.replace(saved, database())

    def test_4_provider_text_cannot_drive_the_terminal(self):
        evil = "Eve\x1b]0;owned\x07\x1b[2J\u009b31m\ttab"
        script({"path": "/facebook/me", "times": 2,
                "body": {"id": "100004321", "name": evil}})
        done = self.run_tool("profile", "--uid", "ann", "--type", "Facebook")
        self.assertIn("name\tEve\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m\\x09tab", done.stdout)
        self.assertNotIn("\x1b", done.stdout)
        script({"path": "/facebook/me", "times": 2,
                "body": {"id": "100004321", "name": evil}})
        profile = self.json_of("profile", "--uid", "ann", "--type", "Facebook")
        self.assertEqual(profile["name"], evil)  # JSON carries the text as it is, escaped

    def test_6_manners(self):
        self.assertRegex(self.run_tool("--version").stdout, r"^kova-social \d+\.\d+\.\d+\n$")
        with open("/dev/full", "w") as full:
            done = subprocess.run([TOOL, "list"], stdout=full, stderr=subprocess.PIPE,
                                  text=True, env=self.env, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("kova-social: cannot write standard output", done.stderr)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([TOOL, "list"], stdout=write_end, stderr=subprocess.PIPE,
                                  text=True, env=self.env, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot write standard output", done.stderr)

    def test_6_settings_problems_logged_once_by_key(self):
        env = dict(self.env)
        env["KOVA_SOCIAL_TIMEOUT_SECONDS"] = "abc-value"
        env["KOVA_SOCIAL_API_MODE"] = "bogus-value"
        done = self.run_tool("--verbose", "friends", "--uid", "ann", "--type", "Facebook",
                             env=env)
        lines = done.stderr.splitlines()
        self.assertEqual(len([l for l in lines if "KOVA_SOCIAL_TIMEOUT_SECONDS: not an integer"
                              in l and "settings.cpp:" in l]), 1, done.stderr)
        self.assertEqual(len([l for l in lines if l.endswith("unknown api_mode")]), 1,
                         done.stderr)
        self.assertNotIn("-value", done.stderr)

    def link_on_a_terminal(self, uid, type_ahead):
        """Links uid's Google tokens typed on a terminal, each after its question,
        or (type_ahead) both as soon as the first question shows. Returns what
        the terminal showed."""
        master, slave = pty.openpty()
        try:
            child = subprocess.Popen([TOOL, "link", "--uid", uid, "--type", "Google",
                                      "--social-id", "9", "--offline"], stdin=slave,
                                     stdout=subprocess.PIPE, stderr=slave, env=self.env)
            seen = b""

            def read_until(text):
                nonlocal seen
                deadline = time.time() + 30
                while text not in seen and time.time() < deadline:
                    if select.select([master], [], [], 1)[0]:
                        seen += os.read(master, 4096)
                self.assertIn(text, seen)
            read_until(b"access token (not shown): ")
            if type_ahead:
                os.write(master, (G_TOKEN + "\n" + G_REFRESH + "\n").encode())
                read_until(b"refresh token")
            else:
                os.write(master, (G_TOKEN + "\n").encode())
                read_until(b"refresh token")
                os.write(master, (G_REFRESH + "\n").encode())
            try:
                out, _ = child.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.communicate()
                self.fail("the tool lost what was typed and still waits: %r" % seen)
            time.sleep(0.2)
            while select.select([master], [], [], 0)[0]:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(child.returncode, 0)
        self.assertIn(("linked %s to Google" % uid).encode(), out)
        self.assertIn((uid, "9", "Google", G_TOKEN, G_REFRESH), records())
        self.run_tool("unlink", "--uid", uid, "--type", "Google")
        return seen

    def test_6_link_on_a_terminal_does_not_echo(self):
        for type_ahead in (False, True):
            with self.subTest(type_ahead=type_ahead):
                seen = self.link_on_a_terminal("tty-%d" % type_ahead, type_ahead)
                self.assertNotIn(G_TOKEN.encode(), seen)
                self.assertNotIn(G_REFRESH.encode(), seen)

    def test_6_usage(self):
        for command in ["list", "link", "unlink", "check", "profile", "friends", "post",
                        "doctor", "settings", "init"]:
            with self.subTest(command):
                self.assertIn("Exit status", self.run_tool(command, "--help").stdout)
        for args in [[], ["nonsense"], ["check", "--uid", "ann"],
                     ["link", "--uid", "a", "--type", "Facebook", "--social-id", "1",
                      "--access-token", "x"]]:
            with self.subTest(args):
                self.run_tool(*args, status=2)


class SkewedClock(http.server.BaseHTTPRequestHandler):
    """A loopback endpoint whose Date is an hour behind."""

    def date_time_string(self, timestamp=None):
        return super().date_time_string(time.time() - 3600)

    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Doctor(unittest.TestCase):
    """doctor, settings and init: what an operator is told, and its exit status."""
    outputs = []

    @classmethod
    def setUpClass(cls):
        cls.env = dict(os.environ)
        https = os.environ["KOVA_FAKE_HTTPS"]
        # Today's road, with every endpoint at the fake provider: all is well.
        cls.env.update({"KOVA_SOCIAL_API_MODE": "current",
                        "KOVA_SOCIAL_GOOGLE_TOKENINFO_URL": https + "/google/tokeninfo",
                        "KOVA_SOCIAL_GOOGLE_REVOKE_URL": https + "/google/revoke"})
        if os.path.exists(database()):
            os.remove(database())
        subprocess.run([TOOL, "list"], env=cls.env, check=True, capture_output=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        joined = "\n".join(cls.outputs)
        for secret in [os.environ[name] for name in SETTING_SECRETS] + ["file-secret-value"]:
            assert secret not in joined, "a secret reached the tool's output"

    def run_tool(self, *args, env=None, status=0):
        command = [TOOL] + list(args)
        if "init" in args:
            command = reachable(command)
        done = subprocess.run(command, capture_output=True, text=True,
                              env=env or self.env, timeout=120, errors="backslashreplace")
        Doctor.outputs += [done.stdout, done.stderr]
        self.assertEqual(done.returncode, status,
                         "%s\nstdout: %s\nstderr: %s" % (args, done.stdout, done.stderr))
        return done

    def doctor(self, *args, env=None, status=0):
        return json.loads(self.run_tool("--json", "doctor", *args, env=env,
                                        status=status).stdout)

    def with_env(self, **changes):
        env = dict(self.env)
        env.update(changes)
        return env

    def test_all_well(self):
        report = self.doctor()
        self.assertTrue(report["ok"])
        self.assertEqual({c["level"] for c in report["checks"]}, {"ok", "info"})
        settings = {e["key"]: e for e in report["settings"]}
        self.assertEqual((settings["api_mode"]["value"], settings["api_mode"]["source"]),
                         ("current", "environment"))
        self.assertEqual((settings["google_client_secret"]["value"],
                          settings["facebook_app_secret"]["value"]), ("set", "set"))
        self.assertEqual(settings["token_check"]["value"], "expiry (the road's default)")
        self.assertEqual(settings["expiry_margin_seconds"]["source"], "default")
        providers = [c["detail"] for c in report["checks"] if c["area"] == "provider"]
        self.assertEqual(len(providers), 5)  # Graph, People, token, tokeninfo, revoke
        for line in providers:
            self.assertIn("TLS verified", line)
        self.assertIn("0 record(s)", json.dumps(report))
        text = self.run_tool("doctor").stdout
        self.assertIn("all is well", text)
        self.assertIn("[environment KOVA_SOCIAL_API_MODE]", text)

    def test_problems_named_with_what_to_do(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SkewedClock)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        skewed = "http://127.0.0.1:%d/" % server.server_address[1]
        cases = [
            # (what, environment, area, level, in the detail, in the fix)
            ("not reached", {"KOVA_SOCIAL_FACEBOOK_API_URL": os.environ["KOVA_FAKE_CLOSED"]},
             "provider", "problem", "facebook_api_url", "5 CRED_ERR_CONNECT", "firewall"),
            ("untrusted certificate",
             {"KOVA_SOCIAL_GOOGLE_REVOKE_URL": os.environ["KOVA_FAKE_UNTRUSTED"] + "/revoke"},
             "provider", "problem", "6 CRED_ERR_TLS; TLS: self-signed", "", "ca_file"),
            ("certificate for another name",
             {"KOVA_SOCIAL_GOOGLE_PEOPLE_URL": os.environ["KOVA_FAKE_WRONG_NAME"]},
             "provider", "problem", "6 CRED_ERR_TLS", "", "ca_file"),
            ("refused URL", {"KOVA_SOCIAL_GOOGLE_TOKEN_URL": "http://example.com/token"},
             "provider", "problem", "1 CRED_ERR_INVALID_URL", "", "https://"),
            ("the classic road", {"KOVA_SOCIAL_API_MODE": "classic"},
             "road", "warning", "shut down", "", "api_mode = current"),
            ("a value that does not parse", {"KOVA_SOCIAL_TIMEOUT_SECONDS": "abc-not-a-number"},
             "settings", "problem", "KOVA_SOCIAL_TIMEOUT_SECONDS: not an integer", "",
             "whole number"),
            ("an unknown choice", {"KOVA_SOCIAL_TOKEN_CHECK": "sometimes"},
             "settings", "problem", "KOVA_SOCIAL_TOKEN_CHECK: unknown value", "",
             "always or expiry"),
            ("no client secret", {"KOVA_SOCIAL_GOOGLE_CLIENT_SECRET": ""},
             "settings", "warning", "google_client_secret is unset", "", "set both"),
            ("a clock an hour off", {"KOVA_SOCIAL_FACEBOOK_API_URL": skewed},
             "clock", "problem", "off by 36", "", "NTP"),
        ]
        try:
            for what, env, area, level, detail, detail2, fix in cases:
                with self.subTest(what):
                    report = self.doctor(env=self.with_env(**env), status=11)
                    self.assertFalse(report["ok"])
                    found = [c for c in report["checks"] if c["area"] == area and
                             c["level"] == level and detail in c["detail"] and
                             detail2 in c["detail"]]
                    self.assertEqual(len(found), 1, report["checks"])
                    self.assertIn(fix, found[0]["fix"])
                    self.assertNotIn("abc-not-a-number", json.dumps(report))
        finally:
            server.shutdown()
            server.server_close()

    def test_database(self):
        cases = [
            # (what, prepare, doctor's options, level, in the detail)
            ("readable by others", lambda: os.chmod(database(), 0o644), [], "problem",
             "can be read by other users"),
            ("another user's", lambda: os.chown(database(), 65534, 65534), [], "problem",
             "does not own it"),
            ("the service user's", lambda: os.chown(database(), 65534, 65534),
             ["--user", "nobody"], "ok", "the service user's"),
            ("not a database", lambda: overwrite(database(), b"x" * 4096), [], "problem",
             "not a readable SQLite database"),
            ("a symbolic link", lambda: (os.rename(database(), database() + ".real"),
                                         os.symlink(database() + ".real", database())), [],
             "problem", "is a symbolic link"),
            ("with a second name", lambda: os.link(database(), database() + ".real"), [],
             "problem", "has 2 hard links"),
        ]
        saved = database() + ".saved"
        for what, prepare, options, level, detail in cases:
            with self.subTest(what):
                shutil.copy2(database(), saved)
                try:
                    prepare()
                    report = self.doctor(*options, status=0 if level == "ok" else 11)
                    found = [c for c in report["checks"] if c["area"] == "database" and
                             c["level"] == level and detail in c["detail"]]
                    self.assertEqual(len(found), 1, report["checks"])
                finally:
                    if os.path.exists(database() + ".real"):
                        os.remove(database() + ".real")
                    os.remove(database())
                    os.replace(saved, database())

    def test_settings_file(self):
        lines = ["# the appliance's settings",
                 "timeout_seconds = 12   # seconds",
                 "timeout_seconds = -5",
                 "google_client_secert = file-secret-value",
                 "just some words",
                 "facebook_app_secret = file-secret-value",
                 "api_mode = current"]
        with open(settings_file(), "w") as f:
            f.write("\n".join(lines) + "\n")
        try:
            os.chmod(settings_file(), 0o644)
            env = {k: v for k, v in self.env.items()
                   if k not in ("KOVA_SOCIAL_FACEBOOK_APP_SECRET", "KOVA_SOCIAL_API_MODE",
                                "KOVA_SOCIAL_TIMEOUT_SECONDS")}
            done = self.run_tool("settings", env=env, status=11)
            for expected in ["socialaccount.conf: used (owner root, mode 0644)",
                             "settings file line 3: timeout_seconds: out of range 1-86400",
                             "settings file line 4: google_client_secert: unknown key",
                             "settings file line 5: no \"=\"",
                             "timeout_seconds          12  [file]",
                             "facebook_app_secret      set  [file]",
                             "api_mode                 current  [file]"]:
                self.assertIn(expected, done.stdout)
            report = json.loads(self.run_tool("--json", "settings", env=env, status=11).stdout)
            self.assertEqual(len(report["problems"]), 3)

            os.chmod(settings_file(), 0o666)
            report = json.loads(self.run_tool("--json", "settings", env=env, status=11).stdout)
            self.assertEqual((report["settings_file"]["used"], report["settings_file"]["why_not"]),
                             (False, "writable by group or others"))
            settings = {e["key"]: e for e in report["settings"]}
            self.assertEqual((settings["timeout_seconds"]["value"],
                              settings["timeout_seconds"]["source"]), ("30", "default"))
            self.assertEqual(settings["api_mode"]["value"], "classic")
        finally:
            os.remove(settings_file())

    def test_init(self):
        os.remove(database())
        try:
            done = self.run_tool("init", "--user", "nobody")
            self.assertIn("(made)", done.stdout)
            for path, mode in ((folder(), 0o700), (database(), 0o600)):
                st = os.lstat(path)
                self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (65534, mode), path)
            self.assertEqual(records(), [])
            report = self.doctor("--user", "nobody")
            self.assertTrue(report["ok"])
            self.assertFalse(self.run_tool("--json", "init", "--user", "nobody").stdout
                             .find('"made":false') < 0)

            # A second name of the database may be a root file linked in: init
            # gives it to nobody.
            vault = os.path.join(ROOT, "vault-file")
            os.remove(database())
            with open(vault, "w") as f:
                f.write("root's own")
            os.chmod(vault, 0o600)
            os.link(vault, database())
            try:
                done = self.run_tool("init", "--user", "nobody", status=7)
                self.assertIn("2 hard links", done.stderr)
                st = os.stat(vault)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, 0o600))
            finally:
                os.remove(database())
                os.remove(vault)

            os.chown(folder(), 0, 0)
            os.chmod(folder(), 0o777)
            done = self.run_tool("init", "--user", "nobody", status=7)
            self.assertIn("can be written by others", done.stderr)
            self.assertEqual(stat.S_IMODE(os.stat(folder()).st_mode), 0o777)
            self.run_tool("init", "--user", "no-such-user-here", status=2)
        finally:
            os.chown(folder(), 0, 0)
            os.chmod(folder(), 0o755)
            if os.path.exists(database()):
                os.chown(database(), 0, 0)


if __name__ == "__main__":
    TOOL, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
