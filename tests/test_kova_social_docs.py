#!/usr/bin/env python3
"""What ships beside kova-social says what the program does: the manual page,
the bash completion and the sample settings file, held against the built
program itself (its --help, its settings and its exit statuses).

    test_kova_social_docs.py TOOL ROOT SOURCE_DIR

ROOT is the tool's KOVA_ROOT, whose settings file the sample is tried as
(hold the kova_root lock); SOURCE_DIR the repository.
"""

import json
import os
import re
import subprocess
import sys
import unittest

TOOL = ROOT = SOURCE = None


def run(*args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KOVA_SOCIAL_")}
    return subprocess.run([TOOL, *args], env=env, capture_output=True, text=True, timeout=60)


def read(relative):
    with open(os.path.join(SOURCE, relative), encoding="utf-8") as f:
        return f.read()


def help_section(text, title):
    """The first words of the lines under `title:` in a --help text."""
    words, inside = [], False
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            inside = line == title + ":"
            continue
        m = re.match(r"  (\S+)", line)
        if inside and m:
            words.append(m.group(1))
    return words


def commands():
    return help_section(run("--help").stdout, "Subcommands")


def options_of(command):
    """A command's long options, --help aside."""
    found = []
    for word in help_section(run(command, "--help").stdout, "Options"):
        for name in word.split(","):
            if name.startswith("--") and name != "--help":
                found.append(name)
    return found


def man_page():
    # roff's \- is the hyphen the reader sees.
    return read("tools/kova-social.1.in").replace("\\-", "-")


def man_sections(page, macro):
    """{heading: text} for each `.SH` or `.SS` heading of the page."""
    sections, name = {}, None
    for line in page.splitlines():
        m = re.match(r"\.(SH|SS) (.*)", line)
        if m:
            name = m.group(2).strip('"') if m.group(1) == macro else (None if macro == "SS" else name)
            if name is not None:
                sections.setdefault(name, "")
            continue
        if name is not None:
            sections[name] += line + "\n"
    return sections


def completion():
    """The completion's commands and, per command, the options it offers."""
    text = read("tools/kova-social.bash-completion")
    listed = re.search(r'local commands="([^"]*)"', text).group(1).split()
    offered = {}
    for pattern, words in re.findall(r"^\s*([a-z|-]+)\) options\+=\"([^\"]*)\"", text, re.M):
        for command in pattern.split("|"):
            offered[command] = words.split()
    common = re.search(r'local options="([^"]*)"', text).group(1).split()
    top = re.search(r'"" *\) COMPREPLY=\(\$\(compgen -W "\$commands ([^"]*)"', text).group(1).split()
    return listed, offered, common, top


def settings():
    """The settings as the tool reports them with no file and no environment."""
    out = run("--json", "settings")
    return json.loads(out.stdout)


class CommandsAndOptions(unittest.TestCase):
    def test_every_command_has_a_section_and_completion(self):
        sections = {name.split()[0]: text for name, text in man_sections(man_page(), "SS").items()}
        listed, offered, common, top = completion()
        self.assertTrue(commands())
        self.assertEqual(sorted(commands()), sorted(listed), "completion's command list")
        for command in commands():
            with self.subTest(command=command):
                self.assertIn(command, sections, "no section in the manual page")
                for option in options_of(command):
                    self.assertRegex(sections[command], re.escape(option) + r"\b",
                                     f"{option} not in the manual page's {command} section")
                    self.assertIn(option, offered.get(command, []) + common,
                                  f"completion does not offer {option} after {command}")

    def test_global_options(self):
        description = man_sections(man_page(), "SH")["DESCRIPTION"]
        listed, offered, common, top = completion()
        for word in help_section(run("--help").stdout, "Options"):
            for name in (n for n in word.split(",") if n.startswith("--")):
                with self.subTest(option=name):
                    self.assertIn(name, description)
                    self.assertIn(name, top)

    def test_exit_statuses(self):
        statuses = sorted(int(n) for n in re.findall(r"EXIT_\w+ = (\d+)", read("tools/output.h")))
        table = man_sections(man_page(), "SH")["EXIT STATUS"]
        self.assertIn(".TS", table)
        rows = sorted(int(n) for n in re.findall(r"^(\d+)\t", table, re.M))
        self.assertEqual(statuses, rows)


class Settings(unittest.TestCase):
    def test_every_key_in_the_manual_page_with_its_variable(self):
        text = man_sections(man_page(), "SH")["SETTINGS"]
        for s in settings()["settings"]:
            with self.subTest(key=s["key"]):
                self.assertRegex(text, r"\.BR " + re.escape(s["key"]) + r' " \(" ' + re.escape(s["env"]) + " ")

    def test_the_sample_names_every_key_and_its_defaults_hold(self):
        sample = read("tools/socialaccount.conf.sample")
        keys = re.findall(r"^#(\w+) =", sample, re.M)
        defaults = {s["key"]: s["value"] for s in settings()["settings"]}
        self.assertEqual(sorted(keys), sorted(defaults))
        # Uncommented, the sample is a settings file without a problem that
        # changes nothing.
        path = os.path.join(ROOT, "usr/kova/etc/filebrowser/socialaccount.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.assertFalse(os.path.exists(path), "the test root has a settings file already")
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(re.sub(r"^#(\w+ =)", r"\1", sample, flags=re.M))
            os.chmod(path, 0o644)
            got = settings()
            self.assertTrue(got["settings_file"]["used"], got["settings_file"])
            self.assertEqual(got["problems"], [])
            self.assertEqual({s["key"]: s["value"] for s in got["settings"]}, defaults)
        finally:
            os.unlink(path)


if __name__ == "__main__":
    TOOL, ROOT, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
