"""Runs the documentation's examples as they are written.

A fenced block runs when its info string carries the word ``runnable``:

    ```sh runnable                 run by ``sh -e``
    ```console runnable            ``$ `` commands, each followed by its output;
                                   ``...`` stands for any text (durations)
    ```pycon runnable              a Python session, checked as a doctest
    ```cpp runnable file=a/b.cpp   written to a/b.cpp (any language) first

Each document runs its blocks in order, in a scratch folder of its own that
is also ``$HOME``: its ``build`` holds links to everything in the build tree
and a fresh ``build/demo`` with the demo pair (as ``tools/run-demo.sh``
writes it), so the examples read as a user types them at the top of the
checkout and write nothing into the real build tree, and ``~/quenby`` lands
in the scratch folder. A document given with no runnable
block is an error: a misspelt marker would otherwise test nothing.

Usage: run_examples.py [--no-python] BUILD_DIR DOCUMENT.md...
"""

import doctest
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(```+)(.*)$")


def blocks(path):
    """The runnable blocks of a Markdown file: (line, kind, file, text)."""
    found = []
    with open(path, encoding="utf-8") as document:
        lines = document.read().split("\n")
    k = 0
    while k < len(lines):
        opening = FENCE.match(lines[k])
        if not opening:
            k += 1
            continue
        fence, words = opening.group(1), opening.group(2).split()
        end = k + 1
        while end < len(lines) and lines[end].strip() != fence:
            end += 1
        if end == len(lines):
            raise SystemExit(f"{path}:{k + 1}: the block is never closed")
        if "runnable" in words:
            target = [w[len("file="):] for w in words if w.startswith("file=")]
            kind = words[0] if words else ""
            found.append((k + 1, kind, target[0] if target else None,
                          "\n".join(lines[k + 1:end]) + "\n"))
        k = end + 1
    return found


def run_document(path, build, python):
    examples = blocks(path)
    if not examples:
        return [f"{path}: no runnable example"]
    problems = []
    globs = {}
    with tempfile.TemporaryDirectory(prefix="quenby-docs-") as scratch:
        linked = os.path.join(scratch, "build")
        os.mkdir(linked)
        for entry in os.listdir(build):
            if entry != "demo":
                os.symlink(os.path.join(os.path.abspath(build), entry), os.path.join(linked, entry))
        subprocess.run([os.path.join(linked, "tools", "make_demo_pair"), os.path.join(linked, "demo")],
                       check=True, stdout=subprocess.DEVNULL)
        environment = dict(os.environ, HOME=scratch)
        if python:
            # The module as the build tree holds it, for the sessions and for
            # the Python that shell examples start.
            module_dir = os.path.join(os.path.abspath(build), "python")
            environment["PYTHONPATH"] = module_dir
            if module_dir not in sys.path:
                sys.path.insert(0, module_dir)
        previous = os.getcwd()
        os.chdir(scratch)
        try:
            for line, kind, target, text in examples:
                where = f"{path}:{line}"
                if target:
                    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
                    with open(target, "w", encoding="utf-8") as out:
                        out.write(text)
                elif kind == "console":
                    problems += console_problems(where, text, environment)
                elif kind in ("sh", "shell", "bash"):
                    result = subprocess.run(["sh", "-e", "-c", text], env=environment,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            text=True, errors="replace")
                    if result.returncode != 0:
                        problems.append(f"{where}: exit status {result.returncode}\n{result.stdout}")
                elif kind in ("pycon", "python"):
                    if not python:
                        print(f"{where}: skipped, no Python module in this build")
                        continue
                    problems += session_problems(where, text, globs)
                else:
                    problems.append(f"{where}: cannot run a {kind!r} block without file=")
                if problems:
                    break  # later examples build on this one
        finally:
            os.chdir(previous)
    return problems


def console_problems(where, text, environment):
    """Runs each ``$ `` line of a console block and checks the lines below it."""
    steps = []
    for line in text.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            steps.append([line[2:], ""])
        elif steps:
            steps[-1][1] += line + "\n"
        else:
            return [f"{where}: a console block must start with a $ line"]
    checker = doctest.OutputChecker()
    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    for command, expected in steps:
        result = subprocess.run(["sh", "-c", command], env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace")
        if result.returncode != 0:
            return [f"{where}: $ {command}\nexit status {result.returncode}\n{result.stdout}"]
        if not checker.check_output(expected, result.stdout, flags):
            return [f"{where}: $ {command}\nexpected:\n{expected}got:\n{result.stdout}"]
    return []


def session_problems(where, text, globs):
    test = doctest.DocTestParser().get_doctest(text, globs, where, where, 0)
    if not test.examples:
        return [f"{where}: a Python block without a >>> line"]
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    runner.run(test, out=report.append, clear_globs=False)
    globs.update(test.globs)  # the test ran on a copy; the next block goes on from here
    return [f"{where}: the session differs\n{''.join(report)}"] if runner.failures else []


def main(arguments):
    python = True
    if arguments and arguments[0] == "--no-python":
        python = False
        arguments = arguments[1:]
    if len(arguments) < 2:
        raise SystemExit(__doc__)
    build, documents = arguments[0], arguments[1:]
    problems = []
    for document in documents:
        found = run_document(document, build, python)
        print(f"{document}: {len(blocks(document))} examples, {'failed' if found else 'passed'}")
        problems += found
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
