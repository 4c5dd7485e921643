#!/usr/bin/env python3
"""Checks that every source and header of the project compiles on its own.

The batched build compiles about twelve files in one unit, so a file that uses a header without including it
still compiles when an earlier file of its batch includes that header. This check compiles each file alone
(syntax only), with the flags of the batch that holds it, read from the build's compile_commands.json.

The framework's module headers are most of each unit's cost, so every unit starts from one precompiled header
of the modules its library may use (the DSP library's or the shared code's): a unit then costs a fraction of a
second, and a missing include of one of the project's own headers fails to compile. Since the precompiled header
hides a missing framework module, each file's uses of `juce::Name` are also checked against the modules it
includes itself (directly or through the project's headers), with their dependencies.

Usage: check-includes.py BUILD_DIR [FILE ...]   (default: every file)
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


def modules_of(path, seen=None):
    """The framework modules a file includes, directly or through the project's own headers."""
    if seen is None:
        seen = set()
    if path in seen:
        return set()
    seen.add(path)
    with open(path, errors="replace") as f:
        text = f.read()
    modules = set()
    for kind, name in include_pattern.findall(text):
        m = re.match(r"(juce_[a-z_0-9]+)/\1\.h$", name)
        if m:
            modules.add(m.group(1))
            continue
        if kind == '"':
            for base in (os.path.dirname(path), root, os.path.join(root, "tests"), os.path.join(root, "tools")):
                candidate = os.path.realpath(os.path.join(base, name))
                if own_file(candidate):
                    modules |= modules_of(candidate, seen)
                    break
    return modules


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


def closure(modules, dependencies):
    result = set()
    pending = list(modules)
    while pending:
        module = pending.pop()
        if module not in result:
            result.add(module)
            pending += dependencies.get(module, [])
    return result


def world_of(path):
    return "SorvDsp" if os.path.relpath(path, root).startswith("dsp/") else "Sorv"


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    by_source, by_target = batch_flags(build)
    if sys.argv[2:]:
        files = [os.path.realpath(f) for f in sys.argv[2:]]
    else:
        files = []
        for folder in folders:
            for directory, _, names in os.walk(os.path.join(root, folder)):
                files += [os.path.join(directory, n) for n in sorted(names) if n.endswith((".h", ".cpp"))]
    # Entry points and the counters are single units already.
    files = [f for f in files if f.endswith(".h") or f in by_source]

    modules_dir = next(w[2:] for w in by_target["Sorv"] if w.startswith("-I") and w.endswith("/modules"))
    owners, dependencies = module_index(modules_dir)
    use = re.compile(r"\bjuce::(?:dsp::)?([A-Z]\w*)")
    failures = 0
    for path in files:
        with open(path, errors="replace") as f:
            text = re.sub(r"//[^\n]*|/\*.*?\*/", "", f.read(), flags=re.S)
        available = closure(modules_of(path), dependencies)
        missing = sorted({owners[n] for n in use.findall(text) if n in owners} - available)
        if missing:
            failures += 1
            print("%s uses %s without including it" % (os.path.relpath(path, root), ", ".join(missing)))

    pch_dir = os.path.join(build, "include-check")
    os.makedirs(pch_dir, exist_ok=True)
    worlds = {}
    for world, modules in (("SorvDsp", ["juce_core", "juce_audio_basics", "juce_audio_formats", "juce_dsp"]),
                           ("Sorv", module_order)):
        header = os.path.join(pch_dir, world + ".h")
        with open(header, "w") as f:
            f.writelines("#include <%s/%s.h>\n" % (m, m) for m in modules)
        command = by_target[world] + ["-I" + os.path.join(root, "tests"), "-I" + os.path.join(root, "tools/gallery")]
        worlds[world] = (header, command)

    def run(arguments, stdin=None):
        result = subprocess.run(arguments, input=stdin, capture_output=True, text=True)
        return result.returncode, result.stderr

    workers = max(1, int(os.environ.get("SORV_CHECK_JOBS", os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        built = pool.map(lambda item: run([c for c in item[1] if c != "-fsyntax-only"]
                                          + ["-x", "c++-header", item[0], "-o", item[0] + ".gch"]),
                         worlds.values())
        for (header, _), (code, errors) in zip(worlds.values(), built):
            if code != 0:
                print("precompiled header %s failed:\n%s" % (header, errors))
                return 1

        def check(path):
            header, command = worlds[world_of(path)]
            extra = ["-include", header, "-Winvalid-pch"]
            if path.endswith(".h"):
                return run(command + extra + ["-x", "c++", "-"], '#include "%s"\n' % path)
            return run(command + extra + [path])

        for path, (code, errors) in zip(files, pool.map(check, files)):
            if code != 0 or "invalid-pch" in errors:
                failures += 1
                print("%s does not compile on its own:\n%s" % (os.path.relpath(path, root), errors))
    print("include check: %d files, %d failed" % (len(files), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
