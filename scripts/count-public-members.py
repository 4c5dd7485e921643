#!/usr/bin/env python3
"""Counts the public non-static data members of classes.

Usage: count-public-members.py [--root DIR] [HEADER:CLASS ...]

Without arguments it counts the processor, the editor and the equaliser, gate and compressor modules.
Each declarator counts once (`float a, b;` is two members); static members, functions, types, aliases and
friends are not counted, nor the members of nested types. The header is read as text: comments, strings
and preprocessor lines are dropped, and a macro call standing alone on its line is ignored.
"""

import argparse
import pathlib
import re
import sys

DEFAULT_CLASSES = [
    "processor/PluginProcessor.h:AmbrelAudioProcessor",
    "ui/editor/PluginEditor.h:AmbrelAudioProcessorEditor",
    "dsp/EQModule.h:EQModule",
    "dsp/NoiseGatePlus.h:NoiseGatePlus",
    "dsp/ThraskCompressor.h:ThraskCompressor",
]

NOT_DATA = re.compile(r"^(static|using|typedef|friend|enum|struct|class|union|template|static_assert)\b")
TYPE = re.compile(r"^(enum|struct|class|union)\b")
ACCESS = re.compile(r"^(public|private|protected)\s*:")


def clean(text):
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text)
    lines = [l for l in text.split("\n") if not l.lstrip().startswith("#")]
    lines = [l for l in lines if not re.fullmatch(r"\s*[A-Z_][A-Z0-9_]*\s*\(.*\)\s*", l)]
    return "\n".join(lines)


def drop_nested(text, open_char, close_char):
    out, depth = [], 0
    for c in text:
        if c == open_char:
            depth += 1
        elif c == close_char and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def class_body(text, name):
    for match in re.finditer(r"\b(class|struct)\s+" + re.escape(name) + r"\b[^;{]*\{", text):
        start, depth = match.end(), 1
        for i in range(start, len(text)):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            if depth == 0:
                return match.group(1), text[start:i]
    return None, None


def statements(body):
    """Splits a class body into (access-label or declaration) statements at its top level."""
    current, depth = [], 0
    for c in body:
        if depth == 0 and c == ":" and ACCESS.match("".join(current).strip() + ":"):
            yield "".join(current).strip() + ":"
            current = []
            continue
        current.append(c)
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            head = drop_nested("".join(current), "{", "}")
            if depth == 0 and "(" in drop_angles(head.split("=")[0]) and not TYPE.match(head.strip()):
                yield "".join(current).strip()  # a function body ends the statement
                current = []
        elif c == ";" and depth == 0:
            yield "".join(current).strip()
            current = []


def drop_angles(text):
    previous = None
    while previous != text:
        previous, text = text, re.sub(r"<[^<>;{}]*>", "", text)
    return text


def data_members(statement):
    """How many data members a declaration statement declares (0 for anything else)."""
    if not statement or NOT_DATA.match(statement) or re.search(r"\boperator\b", statement):
        return 0
    declaration = drop_nested(drop_nested(statement.rstrip(";"), "{", "}"), "[", "]")
    declaration = drop_angles(declaration)
    parts = []
    for part in declaration.split(","):
        parts.append(part.split("=")[0])
    if "(" in parts[0]:
        return 0
    return len([p for p in parts if p.strip()])


def count(root, target):
    header, name = target.split(":")
    kind, body = class_body(clean((root / header).read_text()), name)
    if body is None:
        sys.exit(f"{name} not found in {header}")
    access = "public" if kind == "struct" else "private"
    totals = {"public": 0, "private": 0, "protected": 0}
    for statement in statements(body):
        label = ACCESS.match(statement)
        if label:
            access = label.group(1)
        else:
            totals[access] += data_members(statement)
    return totals


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    parser.add_argument("classes", nargs="*", default=DEFAULT_CLASSES)
    args = parser.parse_args()
    print(f"{'class':32} {'public':>6} {'private':>7}")
    for target in args.classes:
        totals = count(args.root, target)
        print(f"{target.split(':')[1]:32} {totals['public']:>6} {totals['private'] + totals['protected']:>7}")


if __name__ == "__main__":
    main()
