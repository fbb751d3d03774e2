#!/usr/bin/env python3
"""The manual pages and completions that the build wrote from brenlow-cli's --help: every option of
every command's help is in that command's page and in each shell's completion, the pages render
without a warning, and bash really completes commands, options and a file-taking option's value.

    cli-docs-test.py BRENLOW_CLI DOCS_DIR
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

CLI, DOCS = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


def help_of(*args):
    return subprocess.run([CLI, *args, "--help"], capture_output=True, text=True, check=True).stdout


def options_in(text):
    # Read independently of the generator: every "--long" at the start of an options-table row.
    table = text[text.index("Options:") :]
    return sorted(set(re.findall(r"^  (?:-\w, )?(--[a-z0-9-]+)", table, re.MULTILINE)))


def commands():
    top = help_of()
    block = top[top.index("Commands:") : top.index("\n\n", top.index("Commands:"))]
    return sorted(set(re.findall(r"^  ([a-z][a-z-]+) ", block, re.MULTILINE)))


def page(name):
    with gzip.open(os.path.join(DOCS, "man", name + ".1.gz"), "rt", encoding="utf-8") as f:
        return f.read()


def completion(name):
    with open(os.path.join(DOCS, "completions", name), encoding="utf-8") as f:
        return f.read()


def bash_complete(words, cwd):
    """COMPREPLY of the generated bash completion for the words typed so far (the last is the cursor's)."""
    script = (
        f"source {completion_path('brenlow-cli')}\n"
        f"COMP_WORDS=({' '.join(repr(w) for w in words)}); COMP_CWORD={len(words) - 1}\n"
        "_brenlow_cli; printf '%s\\n' \"${COMPREPLY[@]}\"\n"
    )
    out = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, check=True, cwd=cwd)
    return [line for line in out.stdout.splitlines() if line]


def completion_path(name):
    return os.path.join(DOCS, "completions", name)


class CliDocs(unittest.TestCase):
    def test_every_command_has_a_page_with_every_option_of_its_help(self):
        names = commands()
        self.assertIn("upload", names)
        self.assertIn("validate", names)
        for command in names:
            with self.subTest(command=command):
                text = page("brenlow-cli-" + command)
                self.assertIn(f".TH BRENLOW-CLI-{command.upper()} 1", text)
                options = options_in(help_of(command))
                self.assertIn("--help", options)
                for option in options:
                    self.assertIn("\\fB" + option.replace("-", "\\-") + "\\fR", text, option)
        main = page("brenlow-cli")
        for command in names:
            self.assertIn("\\fBbrenlow\\-cli\\-" + command.replace("-", "\\-") + "\\fR(1)", main)

    def test_every_option_is_in_each_shells_completion(self):
        bash, zsh, fish = completion("brenlow-cli"), completion("_brenlow-cli"), completion("brenlow-cli.fish")
        for command in commands():
            for option in options_in(help_of(command)):
                with self.subTest(command=command, option=option):
                    bash_line = rf"    {command}\)\n        options=\"[^\"]*{option}\b"
                    self.assertTrue(re.search(bash_line, bash), "not in the bash completion")
                    self.assertIn(f"'{option}[", zsh, "not in the zsh completion")
                    fish_line = rf"^complete -c brenlow-cli -n '__fish_seen_subcommand_from {command}' .*-l {option[2:]} "
                    self.assertTrue(re.search(fish_line, fish, re.MULTILINE), "not in the fish completion")

    def test_pages_render_without_warnings(self):
        for name in ["brenlow-cli"] + ["brenlow-cli-" + c for c in commands()]:
            with self.subTest(page=name):
                path = os.path.join(DOCS, "man", name + ".1.gz")
                result = subprocess.run(
                    ["man", "--warnings", "-E", "UTF-8", "-l", path],
                    capture_output=True,
                    text=True,
                    env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"),
                )
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertIn("SYNOPSIS", result.stdout)

    def test_bash_completes_commands_options_and_files(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("App.ipa", "notes.txt"):
                open(os.path.join(folder, name), "w").close()
            cases = [
                (["brenlow-cli", "up"], ["upload"]),
                (["brenlow-cli", "upload", "--ip"], ["--ipa"]),
                (["brenlow-cli", "upload", "--ipa", "App"], ["App.ipa"]),
                (["brenlow-cli", "upload", "--language", ""], []),
                (["brenlow-cli", "validate", ""], ["App.ipa"]),
                (["brenlow-cli", "inspect", "--j"], ["--json"]),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(sorted(bash_complete(words, folder)), expected)

    def test_the_shells_accept_their_scripts(self):
        self.assertEqual(subprocess.run(["bash", "-n", completion_path("brenlow-cli")]).returncode, 0)
        for shell, name in (("zsh", "_brenlow-cli"), ("fish", "brenlow-cli.fish")):
            if subprocess.run(["sh", "-c", f"command -v {shell}"], capture_output=True).returncode == 0:
                self.assertEqual(subprocess.run([shell, "-n", completion_path(name)]).returncode, 0, shell)


if __name__ == "__main__":
    unittest.main(verbosity=2)
