#!/usr/bin/env python3
"""kova-social as an operator runs it: a real process over the shared library,
against the fake provider (run this under tests/fake_provider.py --exec).

    test_kova_social.py TOOL ROOT

ROOT is the library's KOVA_ROOT; the account database under it is removed
first. Each case checks the exit status, the output, and that no token ever
reaches standard output or standard error.
"""

import hashlib
import http.server
import json
import os
import pty
import select
import shutil
import socket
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
G_GOOD = "ya29.accepted-tool-secret"
SECRETS = [FB_TOKEN, G_TOKEN, G_REFRESH, STALE_FB, G_GOOD, "ya29.renewed"]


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


def poster_script():
    return os.path.join(ROOT, "usr/kova/kovaman/webfm/php/xfacebook.php")


def install_poster(scratch, posted):
    """A poster script where the library looks, and a stand-in php that writes
    down what it was given; the PATH that finds it."""
    with open(poster_script(), "w") as f:
        f.write("<?php // a stand-in: the tests' php never reads it\n")
    php = os.path.join(scratch, "php")
    with open(php, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$2" >> "%s"\n' % posted)
    os.chmod(php, stat.S_IRWXU)
    return scratch + os.pathsep + os.environ.get("PATH", "")


def plant_record(uid, social_type, refresh):
    """A record written straight into the file, as another program would."""
    connection = sqlite3.connect(database())
    try:
        connection.execute("INSERT INTO socialAccountInfo (uid, social_id, social_type, "
                           "access_token, refresh_token) VALUES (?, '1', ?, 'ya29.planted', ?)",
                           (uid, social_type, refresh))
        connection.commit()
    finally:
        connection.close()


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


def fake(method, path):
    """A control request to the fake provider; its JSON answer."""
    request = urllib.request.Request(os.environ["KOVA_FAKE_HTTP"] + path, method=method)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read().decode() or "null")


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
        # The poster runs "php SCRIPT JSON" through /bin/sh.
        cls.posted = os.path.join(cls.scratch.name, "posted.txt")
        cls.env = dict(os.environ)
        cls.env["PATH"] = install_poster(cls.scratch.name, cls.posted)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()
        os.remove(poster_script())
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
            ("a token typed as an argument", link + ["--uid", "cy", "--type", "Facebook", FB_TOKEN],
             "", 2, "1 other word(s), not shown"),
            ("a token in place of the command", [FB_TOKEN], "", 2, "unknown command (not shown"),
            ("a token as an option's value", link + ["--uid", "cy", "--type", "Facebook",
                                                    "--access-token=" + FB_TOKEN], "", 2,
             "unexpected on the command line: --access-token"),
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

    def test_2_link_warnings(self):
        """What a link lacks is said: a social id the provider did not give, a
        Google refresh token."""
        done = self.run_tool("link", "--uid", "gwen", "--type", "Google", stdin=G_GOOD + "\n")
        self.assertIn("did not name the user, so the link has an empty social id", done.stderr)
        self.assertIn("no refresh token: the link ends when the access token expires",
                      done.stderr)
        done = self.run_tool("link", "--uid", "gwen", "--type", "Google", "--social-id", "3",
                             stdin=G_GOOD + "\n" + G_REFRESH + "\n")
        self.assertNotIn("warning", done.stderr)
        self.run_tool("unlink", "--uid", "gwen", "--type", "Google")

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
        # No poster script: php would say so where nobody reads it.
        os.rename(poster_script(), poster_script() + ".aside")
        try:
            done = self.run_tool("post", "--uid", "ann", "--message", "m", status=10)
        finally:
            os.rename(poster_script() + ".aside", poster_script())
        self.assertIn("xfacebook.php cannot be read: No such file or directory; nothing was "
                      "posted", done.stderr)
        self.assertEqual(done.stdout, "")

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
        self.assertIn("  11 doctor or settings found a problem", self.run_tool("--help").stdout)
        for command in ["list", "link", "unlink", "check", "profile", "friends", "post",
                        "doctor", "settings", "init", "events", "maintain"]:
            with self.subTest(command):
                text = self.run_tool(command, "--help").stdout
                self.assertIn("Exit status: as kova-social --help lists.", text)
                self.assertNotIn("  11 ", text)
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
        cls.scratch = tempfile.TemporaryDirectory(prefix="kova-social-doctor-")
        cls.env["PATH"] = install_poster(cls.scratch.name, os.path.join(cls.scratch.name, "posted"))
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
        cls.scratch.cleanup()
        os.remove(poster_script())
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
             # 3599 to 3601 s: a Date holds whole seconds.
             "clock", "problem", "off by 3", "s against", "NTP"),
            ("no php", {"PATH": "/nonexistent"}, "poster", "warning", "no php on this PATH", "",
             "php-cli"),
            ("a missing ca_file", {"KOVA_SOCIAL_CA_FILE": "/nonexistent/ca.pem"},
             "settings", "problem", "ca_file /nonexistent/ca.pem cannot be read: No such file",
             "", "PEM bundle that exists"),
            # Within 180 days of its end (or past it), whatever the day the test runs.
            ("an ending Graph version", {"KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION": "v21.0"},
             "graph", "warning", "Graph API v21.0 end", "2027-01-21", "facebook_graph_version"),
            ("a Graph version unknown to the table",
             {"KOVA_SOCIAL_FACEBOOK_GRAPH_VERSION": "v19.0"},
             "graph", "warning", "v19.0 is unknown", "", "facebook_graph_version"),
        ]
        try:
            for what, env, area, level, detail, detail2, fix in cases:
                with self.subTest(what):
                    # A warning is no failure, unless --strict counts it.
                    status = 11 if level == "problem" else 0
                    report = self.doctor(env=self.with_env(**env), status=status)
                    self.assertEqual(report["ok"], status == 0)
                    found = [c for c in report["checks"] if c["area"] == area and
                             c["level"] == level and detail in c["detail"] and
                             detail2 in c["detail"]]
                    self.assertEqual(len(found), 1, report["checks"])
                    self.assertIn(fix, found[0]["fix"])
                    self.assertNotIn("abc-not-a-number", json.dumps(report))
                    if level == "warning":
                        strict = self.doctor("--strict", env=self.with_env(**env), status=11)
                        self.assertFalse(strict["ok"])
                        text = self.run_tool("doctor", env=self.with_env(**env)).stdout
                        self.assertIn("no problems; see the lines above marked warning", text)
        finally:
            server.shutdown()
            server.server_close()

        os.rename(poster_script(), poster_script() + ".aside")
        try:
            report = self.doctor()
        finally:
            os.rename(poster_script() + ".aside", poster_script())
        found = [c for c in report["checks"] if c["area"] == "poster" and c["level"] == "warning"]
        self.assertEqual(len(found), 1, report["checks"])
        self.assertIn("xfacebook.php cannot be read: No such file or directory; post cannot work",
                      found[0]["detail"])

        # The endpoints say why TLS failed: the file, not a certificate.
        report = self.doctor(env=self.with_env(KOVA_SOCIAL_CA_FILE="/nonexistent/ca.pem"),
                             status=11)
        providers = [c for c in report["checks"] if c["area"] == "provider"]
        self.assertEqual(len(providers), 5)
        for c in providers:
            self.assertIn("6 CRED_ERR_TLS; ca_file cannot be read", c["detail"])
            self.assertIn("ca_file names no file", c["fix"])

    def test_endpoints_asked_once_and_all_at_once(self):
        fake("DELETE", "/_fake/requests")
        self.doctor()
        asked = sorted(r["path"] for r in fake("GET", "/_fake/requests"))
        self.assertEqual(asked, ["/facebook/v26.0/", "/google/o/oauth2/token", "/google/revoke",
                                 "/google/tokeninfo", "/people/"])

        # Five endpoints at a listener that never answers: all five connect
        # before any has ended, and what is known is shown meanwhile.
        listener = socket.create_server(("127.0.0.1", 0))
        silent = "http://127.0.0.1:%d/" % listener.getsockname()[1]
        env = self.with_env(KOVA_SOCIAL_TIMEOUT_SECONDS="600",
                            KOVA_SOCIAL_FACEBOOK_API_URL=silent + "facebook/",
                            KOVA_SOCIAL_GOOGLE_PEOPLE_URL=silent + "people/",
                            KOVA_SOCIAL_GOOGLE_TOKEN_URL=silent + "token",
                            KOVA_SOCIAL_GOOGLE_TOKENINFO_URL=silent + "tokeninfo",
                            KOVA_SOCIAL_GOOGLE_REVOKE_URL=silent + "revoke")
        child = subprocess.Popen([TOOL, "doctor"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env)
        held = []
        shown = b""
        try:
            deadline = time.time() + 60
            listener.settimeout(1)
            while len(held) < 5 and time.time() < deadline:
                try:
                    held.append(listener.accept()[0])
                except socket.timeout:
                    pass
            self.assertEqual(len(held), 5, "the endpoints were not asked at once")
            while b"integrity check" not in shown and time.time() < deadline:
                if select.select([child.stdout], [], [], 1)[0]:
                    shown += os.read(child.stdout.fileno(), 4096)
            self.assertIn(b"integrity check passed", shown)
            self.assertIsNone(child.poll())
        finally:
            for connection in held:
                connection.close()
            listener.close()
            out, err = child.communicate(timeout=60)
        out = (shown + out).decode()
        Doctor.outputs += [out, err.decode()]
        self.assertEqual(child.returncode, 11, err)
        self.assertEqual(len([l for l in out.splitlines()
                              if l.startswith("problem  provider") and silent in l]), 5, out)

    def test_lapsing_link(self):
        # A Facebook link a week from its end that nothing can re-exchange (no
        # app id), written straight into the store.
        token = "EAAB-doctor-lapsing"
        # The database as the library makes it, whatever the cases before left.
        if os.path.exists(database()) and os.path.getsize(database()) == 0:
            os.remove(database())
        self.run_tool("list")
        with sqlite3.connect(database()) as db:
            db.execute("INSERT INTO socialAccountInfo (uid, social_id, social_type, access_token,"
                       " refresh_token) VALUES ('lapsing', '9', 'Facebook', ?, '')", (token,))
            db.execute("INSERT INTO socialAccountState (uid, social_type, token_digest, "
                       "expires_at) VALUES ('lapsing', 'Facebook', ?, ?)",
                       (hashlib.sha256(token.encode()).hexdigest(), int(time.time()) + 7 * 86400))
        try:
            report = self.doctor(env=self.with_env(KOVA_SOCIAL_FACEBOOK_APP_ID=""), status=0)
            found = [c for c in report["checks"] if c["area"] == "links"]
            self.assertEqual(len(found), 1, found)
            self.assertEqual(found[0]["level"], "warning")
            self.assertIn("lapsing at Facebook expires 20", found[0]["detail"])
            self.assertIn("links the account again", found[0]["fix"])
            self.assertNotIn(token, json.dumps(report))
        finally:
            with sqlite3.connect(database()) as db:
                db.execute("DELETE FROM socialAccountInfo WHERE uid = 'lapsing'")
                db.execute("DELETE FROM socialAccountState WHERE uid = 'lapsing'")

    def test_database(self):
        def give_to_nobody():
            os.chown(database(), 65534, 65534)
            os.chown(folder(), 65534, 65534)
            os.chmod(folder(), 0o700)

        cases = [
            # (what, prepare, doctor's options, level, in the detail)
            ("readable by others", lambda: os.chmod(database(), 0o644), [], "problem",
             "can be read by other users"),
            # The folder is root's, and SQLite writes its journal beside the
            # database: every store fails. The fix never takes the file away.
            ("the service's, in a folder it cannot write",
             lambda: os.chown(database(), 65534, 65534), ["--user", "nobody"], "problem",
             "the service user nobody (named by --user) cannot write it"),
            ("the database's owner taken for the service",
             lambda: os.chown(database(), 65534, 65534), [], "problem",
             "the service user nobody (the owner of"),
            ("another user's", give_to_nobody, ["--user", "daemon"], "problem",
             "the service user daemon does not own it"),
            ("the service user's", give_to_nobody, ["--user", "nobody"], "ok",
             "the service user's"),
            ("a Google link that cannot be renewed", lambda: plant_record("gil", "Google", ""),
             [], "warning", "1 Google link(s) without a refresh token, each ending when its "
             "access token expires: gil"),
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
                    report = self.doctor(*options, status=11 if level == "problem" else 0)
                    found = [c for c in report["checks"] if c["area"] == "database" and
                             c["level"] == level and detail in c["detail"]]
                    self.assertEqual(len(found), 1, report["checks"])
                    self.assertNotIn("chown root", json.dumps(report))
                finally:
                    os.chown(folder(), 0, 0)
                    os.chmod(folder(), 0o755)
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
            for expected in ["socialaccount.conf: used (owner root, group root, mode 0644)",
                             "settings file line 3: timeout_seconds: out of range 1-86400",
                             "settings file line 4: google_client_secert: unknown key",
                             "settings file line 5: no \"=\"",
                             "timeout_seconds          12  [file]",
                             "facebook_app_secret      set  [file]",
                             "api_mode                 current  [file]"]:
                self.assertIn(expected, done.stdout)
            report = json.loads(self.run_tool("--json", "settings", env=env, status=11).stdout)
            self.assertEqual(len([c for c in report["checks"] if c["level"] == "problem"]), 3)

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

    def test_settings_file_for_both_sides(self):
        """The service and root's tool read the settings file only in some forms:
        doctor says which one each reads, and shows the file as it is to a user
        who cannot read it."""
        cases = [
            # (what, owner, group, mode, the file's text, level, in the detail)
            ("root's alone", 0, 0, 0o600, "", "problem",
             "the service user nobody cannot read it, so the web services run on the defaults"),
            ("root:SERVICE 0640", 0, 65534, 0o640, "", "ok",
             "the service user nobody reads it too"),
            ("the service's", 65534, 65534, 0o600, "", "problem",
             "the service reads it, this tool does not"),
            ("secrets every user reads", 0, 0, 0o644, "facebook_app_secret = file-secret-value",
             "warning", "every local user can read the secrets it holds"),
        ]
        # The layout init makes, so that only the settings file is in question.
        self.run_tool("list")
        os.chown(database(), 65534, 65534)
        os.chown(folder(), 65534, 65534)
        os.chmod(folder(), 0o700)
        try:
            for what, owner, group, mode, text, level, detail in cases:
                with self.subTest(what):
                    with open(settings_file(), "w") as f:
                        f.write("timeout_seconds = 9\n" + text + "\n")
                    os.chown(settings_file(), owner, group)
                    os.chmod(settings_file(), mode)
                    report = self.doctor("--user", "nobody", status=11 if level == "problem" else 0)
                    found = [c for c in report["checks"] if c["area"] == "settings file"]
                    self.assertEqual([c["level"] for c in found], [level], found)
                    self.assertIn(detail, found[0]["detail"])
                    if level != "ok":
                        self.assertIn("chown root:nogroup %s; chmod 640" % settings_file(),
                                      found[0]["fix"])

            # Seen by a user who cannot read it: what is there, truly.
            as_nobody = reachable(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   TOOL, "--json", "settings"])
            os.chown(settings_file(), 0, 0)
            os.chmod(settings_file(), 0o600)
            done = subprocess.run(as_nobody, capture_output=True, text=True, env=self.env,
                                  timeout=120)
            Doctor.outputs += [done.stdout, done.stderr]
            report = json.loads(done.stdout)
            shown = report["settings_file"]
            self.assertEqual((shown["present"], shown["used"], shown["owner"], shown["mode"]),
                             (True, False, "root", "0600"), shown)
            detail = [c["detail"] for c in report["checks"] if c["area"] == "settings file"][0]
            self.assertIn("ignored by nobody, who runs this: cannot be opened: Permission denied",
                          detail)
            # A folder it cannot search hides whether the file exists.
            os.remove(settings_file())
            os.chown(folder(), 0, 0)
            done = subprocess.run(as_nobody, capture_output=True, text=True, env=self.env,
                                  timeout=120)
            Doctor.outputs += [done.stdout, done.stderr]
            report = json.loads(done.stdout)
            detail = [c["detail"] for c in report["checks"] if c["area"] == "settings file"][0]
            self.assertIn("whether it exists is unknown", detail)
            self.assertNotIn("owner", report["settings_file"])
        finally:
            os.chown(folder(), 0, 0)
            os.chmod(folder(), 0o755)
            os.chown(database(), 0, 0)
            if os.path.exists(settings_file()):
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
            # A settings file that both sides read, and that sets nothing yet.
            st = os.lstat(settings_file())
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 65534, 0o640))
            with open(settings_file()) as f:
                sample = f.read().splitlines()
            self.assertIn("# Keep it owner root, group nogroup, mode 0640: both read it and "
                          "nobody else", sample)
            self.assertIn("# timeout_seconds = 30", sample)
            self.assertEqual([l for l in sample if l and not l.startswith("#")], [])
            report = self.doctor("--user", "nobody")
            self.assertTrue(report["ok"])
            found = [c for c in report["checks"] if c["area"] == "settings file"]
            self.assertIn("the service user nobody reads it too", found[0]["detail"])
            self.assertEqual([e["source"] for e in report["settings"]
                              if e["source"] == "file"], [])
            again = json.loads(self.run_tool("--json", "init", "--user", "nobody").stdout)
            self.assertEqual((again["made"], again["settings_made"]), (False, False))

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
            os.chmod(folder(), 0o755)
            os.chown(folder(), 65534, 65534)
            done = self.run_tool("init", "--user", "daemon", status=7)
            self.assertIn("belongs to nobody; give it to root or daemon first", done.stderr)
        finally:
            os.chown(folder(), 0, 0)
            os.chmod(folder(), 0o755)
            if os.path.exists(database()):
                os.chown(database(), 0, 0)
            if os.path.exists(settings_file()):
                os.remove(settings_file())


if __name__ == "__main__":
    TOOL, ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
