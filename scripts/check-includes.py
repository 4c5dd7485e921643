#!/usr/bin/env python3
"""Checks that every source and header of the project includes what it uses.

The batched build compiles about twelve files in one unit, so a file that uses a header without including it
still compiles when an earlier file of its batch includes that header. Compiling each file alone costs the
framework's headers once per file (minutes of CPU for the whole tree), so by default this reads the files as text:
every type, and every constant declared at namespace scope, of the project's headers and of the framework's modules
that a file names must come from a header it includes, directly or through the project's headers it includes (a
module with its dependencies). It takes a few seconds.

--compile also compiles every file alone (syntax only), with the flags of the batch that holds it, read from the
build's compile_commands.json: the exhaustive check, for when the text check is in doubt.

Usage: check-includes.py BUILD_DIR [--compile] [FILE ...]   (default: every file)
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folders = ["core", "processor", "dsp", "ui", "tests", "tools/gallery"]
# Module headers in an order that respects their dependencies.
module_order = ["juce_core", "juce_audio_basics", "juce_audio_formats", "juce_dsp", "juce_events",
                "juce_data_structures", "juce_graphics", "juce_gui_basics", "juce_gui_extra", "juce_audio_devices",
                "juce_audio_processors", "juce_audio_utils", "juce_opengl"]
include_pattern = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def batch_flags(build):
    """Maps each batched source to the compiler and flags of its batch, and each target folder to its flags."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    by_source = {}
    by_target = {}
    for entry in commands:
        unit = entry["file"]
        match = re.search(r"/([A-Za-z]+)\.dir/Unity/unity_\d+_cxx\.cxx$", unit)
        words = shlex.split(entry["command"])
        flags = []
        skip = False
        for word in words[1:]:
            if skip:
                skip = False
                continue
            if word in ("-o", "-c", "-MF", "-MT"):
                skip = True
                continue
            if word == unit or word.startswith(("-fsanitize", "-g", "-O", "-MD")):
                continue
            flags.append(word)
        command = [words[0]] + flags + ["-O0", "-fsyntax-only"]
        if match:
            by_target.setdefault(match.group(1), command)
            with open(unit) as f:
                for line in f:
                    m = re.match(r'#include "(.*)"', line)
                    if m:
                        by_source[os.path.realpath(m.group(1))] = command
        elif unit.endswith(".cpp") and os.path.realpath(unit).startswith(root + os.sep):
            by_source[os.path.realpath(unit)] = command
    return by_source, by_target


def own_file(path):
    return path.startswith(root + os.sep) and os.path.isfile(path)


def read_code(path):
    """A file's text without comments and string literals."""
    with open(path, errors="replace") as f:
        text = f.read()
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', " ", text, flags=re.S)


def includes_of(path, seen=None):
    """The project's headers and the framework's modules that a file includes, directly or through the
    project's headers."""
    if seen is None:
        seen = (set(), set())
    headers, modules = seen
    with open(path, errors="replace") as f:
        text = f.read()
    for kind, name in include_pattern.findall(text):
        m = re.match(r"(juce_[a-z_0-9]+)/\1\.h$", name)
        if m:
            modules.add(m.group(1))
            continue
        if kind == '"':
            for base in (os.path.dirname(path), root, os.path.join(root, "tests"), os.path.join(root, "tools")):
                candidate = os.path.realpath(os.path.join(base, name))
                if own_file(candidate):
                    if candidate not in headers:
                        headers.add(candidate)
                        includes_of(candidate, seen)
                    break
    return seen


def module_index(modules_dir):
    """The framework's namespace-level class names, each with the one module that declares it, and each module's
    dependencies."""
    declaration = re.compile(r"^(?:template\s*<[^;{]*?>\s*)?(?:class|struct)\s+(?:JUCE_API\s+)?([A-Z]\w*)\b[^;]*$",
                             re.M)
    owners = {}
    dependencies = {}
    for module in module_order:
        folder = os.path.join(modules_dir, module)
        with open(os.path.join(folder, module + ".h")) as f:
            m = re.search(r"dependencies:([^\n]*)", f.read())
        dependencies[module] = re.findall(r"juce_\w+", m.group(1)) if m else []
        for directory, _, names in os.walk(folder):
            for name in names:
                if not name.endswith(".h"):
                    continue
                with open(os.path.join(directory, name), errors="replace") as f:
                    for found in declaration.findall(f.read()):
                        owners.setdefault(found, set()).add(module)
    return {name: mods.pop() for name, mods in owners.items() if len(mods) == 1}, dependencies


# Declarations at namespace scope (the format keeps them at the start of a line): types, aliases, enumerations
# and constants.
project_declaration = re.compile(
    r"^(?:template\s*<[^;{]*?>\s*)?(?:class|struct)\s+(?:\[\[\w+\]\]\s+)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{\n]"
    r"|^(?:template\s*<[^;{]*?>\s*)?(?:class|struct)\s+([A-Za-z_]\w*)\s*$"
    r"|^using\s+([A-Za-z_]\w*)\s*="
    r"|^enum\s+(?:class\s+)?([A-Za-z_]\w*)"
    r"|^(?:inline\s+|static\s+)?(?:constexpr\s+|const\s+)+[\w:<>, ]+?\b([A-Za-z_]\w*)\s*(?:\{|=|\[)",
    re.M)


# Any declaration of a name, at any depth: a name declared in more than one file is left out of the check.
any_declaration = re.compile(r"\b(?:class|struct|enum(?:\s+class)?|using|namespace)\s+([A-Za-z_]\w*)"
                             r"|\b(?:constexpr|const)\b[^;(){}=]*?\b([A-Za-z_]\w*)\s*(?:=|\{|\[)"
                             r"|^\s*[\w:<>]+(?:\s*[*&])?\s+([A-Za-z_]\w*)\s*(?:=|;|\{|\[)", re.M)


def project_index(headers, everything):
    declaring = {}
    for path in everything:
        for groups in any_declaration.findall(read_code(path)):
            declaring.setdefault(next(g for g in groups if g), set()).add(path)
    owners = {}
    for header in headers:
        for groups in project_declaration.findall(read_code(header)):
            name = next(g for g in groups if g)
            if declaring.get(name) == {header} and len(name) > 3:
                owners[name] = header
    return owners


def closure(modules, dependencies):
    result = set()
    pending = list(modules)
    while pending:
        module = pending.pop()
        if module not in result:
            result.add(module)
            pending += dependencies.get(module, [])
    return result


def text_check(files, headers, everything, modules_dir):
    owners, dependencies = module_index(modules_dir)
    declared = project_index(headers, everything)
    framework_use = re.compile(r"\bjuce::(?:dsp::)?([A-Z]\w*)")
    word = re.compile(r"\b[A-Za-z_]\w*\b")
    failures = 0
    for path in files:
        code = read_code(path)
        included, modules = includes_of(path)
        missing = sorted({owners[n] for n in framework_use.findall(code) if n in owners}
                         - closure(modules, dependencies))
        names = {}
        for w in word.findall(code):
            if w in declared and declared[w] != path and declared[w] not in included:
                names.setdefault(os.path.relpath(declared[w], root), set()).add(w)
        missing += ["%s (%s)" % (header, ", ".join(sorted(n))) for header, n in sorted(names.items())]
        if missing:
            failures += 1
            print("%s uses %s without including it" % (os.path.relpath(path, root), ", ".join(missing)))
    return failures


def compile_check(build, files):
    """Compiles every file alone, syntax only; returns the number that fail."""
    by_source, by_target = batch_flags(build)
    tests, gallery = os.path.join(root, "tests"), os.path.join(root, "tools/gallery")

    def command_for(path):
        if path in by_source:
            return by_source[path]
        target = "SorvDsp" if os.path.relpath(path, root).startswith("dsp/") else "Sorv"
        return by_target[target] + ["-I" + tests, "-I" + gallery]

    def check(path):
        if path.endswith(".h"):
            result = subprocess.run(command_for(path) + ["-x", "c++", "-"], input='#include "%s"\n' % path,
                                    capture_output=True, text=True)
        else:
            result = subprocess.run(command_for(path) + [path], capture_output=True, text=True)
        return result.returncode, result.stderr

    failures = 0
    workers = max(1, int(os.environ.get("SORV_CHECK_JOBS", os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for path, (code, errors) in zip(files, pool.map(check, files)):
            if code != 0:
                failures += 1
                print("%s does not compile on its own:\n%s" % (os.path.relpath(path, root), errors))
    return failures


def main():
    arguments = sys.argv[1:]
    compile_too = "--compile" in arguments
    arguments = [a for a in arguments if a != "--compile"]
    if not arguments:
        print(__doc__)
        return 2
    build = os.path.abspath(arguments[0])
    everything = []
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            everything += [os.path.join(directory, n) for n in sorted(names) if n.endswith((".h", ".cpp"))]
    files = [os.path.realpath(f) for f in arguments[1:]] or everything
    headers = [f for f in everything if f.endswith(".h")]

    with open(os.path.join(build, "CMakeCache.txt")) as f:
        modules_dir = re.search(r"^JUCE_MODULES_DIR:\w+=(.*)$", f.read(), re.M)
    modules_dir = modules_dir.group(1) if modules_dir else "/usr/share/juce/modules"
    failures = text_check(files, headers, everything, modules_dir)
    if compile_too:
        failures += compile_check(build, [f for f in files if f.endswith(".h") or f.endswith(".cpp")])
    print("include check: %d files, %d failed" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
