#!/usr/bin/env python3
"""Checks that the release's documents link only to what the release holds.

    check_doc_links.py NAME=FILE ...

Each argument is one file of the release: its name in the zip, and the file
it is made from. Every relative link in the Markdown files among them must
name a file or folder of the release, and a link with a #fragment a heading
of the Markdown file it names (as GitHub makes anchors of headings). Prints
each broken link and exits 1 when there is one.
"""

import posixpath
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")


def prose_lines(text):
    """The lines outside fenced code blocks."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield line


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    for line in prose_lines(text):
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*$", line)
        if match:
            found.add(anchor(match.group(1)))
    return found


def main(args):
    files = dict(arg.split("=", 1) for arg in args)
    folders = {posixpath.dirname(name) for name in files}
    for name in list(folders):
        while name:
            name = posixpath.dirname(name)
            folders.add(name)
    texts = {}
    for name, path in files.items():
        if name.endswith(".md"):
            with open(path, encoding="utf-8") as f:
                texts[name] = f.read()
    broken = []
    for name, text in sorted(texts.items()):
        for line in prose_lines(text):
            # Code spans are not links, whatever they hold.
            for target in LINK.findall(re.sub(r"`[^`]*`", "``", line)):
                if re.match(r"^[a-z]+:", target):
                    continue  # a web address
                path, _, fragment = target.partition("#")
                if path:
                    resolved = posixpath.normpath(posixpath.join(posixpath.dirname(name), path))
                else:
                    resolved = name
                if resolved not in files and resolved.rstrip("/") not in folders:
                    broken.append("%s: %s (%s is not in the release)" % (name, target, resolved))
                elif fragment and resolved in texts and fragment not in anchors(texts[resolved]):
                    broken.append("%s: %s (no such heading in %s)" % (name, target, resolved))
                elif fragment and resolved not in texts:
                    broken.append("%s: %s (%s has no headings)" % (name, target, resolved))
    for line in broken:
        print(line)
    print("doc links: %d documents, %d broken links" % (len(texts), len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
