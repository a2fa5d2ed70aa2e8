#!/usr/bin/python3
"""The layer check: every header a program or library of src/ compiled with
comes from its own folder or from a folder of a library it links (directly or
through another), as the build declares it.

It reads the layer graph CMake writes at configure time (one target a line:
name, source folder, build folder, the project libraries it links, the folder
it publishes) and the
compiler's dependency output of every object (the .o.d files next to them),
resolves each path (symbolic links, "..") and fails on every edge the graph
does not allow, naming the object, the header and the two targets.

Usage: check_layers.py GRAPH [--objects-root DIR]
GRAPH is the file CMake wrote; the objects are looked for under each target's
build folder unless --objects-root names another tree (the self-test's
fixture). Exit status 0: every edge is allowed; 1: violations (listed); 2: the
graph or the objects cannot be read.
"""
import os
import sys


def read_graph(path):
    targets = {}
    with open(path, encoding="utf-8") as graph:
        for line in graph:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, source, build, links, published = (line.split("\t") + [""] * 5)[:5]
            folders = [os.path.realpath(source), os.path.realpath(build)]
            if published:
                folders.append(os.path.realpath(published))
            targets[name] = {
                "build": os.path.realpath(build),
                "folders": folders,
                "links": [each for each in links.split(";") if each],
            }
    return targets


def closure(targets, name):
    seen, stack = set(), [name]
    while stack:
        for linked in targets.get(stack.pop(), {}).get("links", []):
            if linked in targets and linked not in seen:
                seen.add(linked)
                stack.append(linked)
    return seen


def owners(targets, path):
    """The targets whose source, build or published folder holds `path` (the
    deepest)."""
    best, found = -1, set()
    for name, target in targets.items():
        for folder in target["folders"]:
            if path == folder or path.startswith(folder + os.sep):
                if len(folder) > best:
                    best, found = len(folder), {name}
                elif len(folder) == best:
                    found.add(name)
    return found


def dependency_paths(depfile):
    with open(depfile, encoding="utf-8", errors="replace") as text:
        body = text.read().replace("\\\n", " ")
    # "object: dep dep ..."; further rules ("header:") of -MP add nothing.
    paths = []
    for rule in body.split("\n"):
        if ":" not in rule:
            continue
        _, _, deps = rule.partition(": ")
        paths.extend(deps.split())
    return paths


def object_dependency_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".o.d"):
                yield os.path.join(folder, name)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        targets = read_graph(argv[1])
    except OSError as error:
        print(f"check_layers: cannot read the layer graph {argv[1]}: {error}", file=sys.stderr)
        return 2
    objects_root = None
    if len(argv) >= 4 and argv[2] == "--objects-root":
        objects_root = os.path.realpath(argv[3])
    violations, checked = [], 0
    for name, target in sorted(targets.items()):
        allowed = closure(targets, name) | {name}
        base = target["build"] if objects_root is None else objects_root
        root = os.path.join(base, "CMakeFiles", name + ".dir")
        for depfile in object_dependency_files(root):
            checked += 1
            for dep in dependency_paths(depfile):
                path = os.path.realpath(dep if os.path.isabs(dep) else os.path.join(base, dep))
                found = owners(targets, path)
                if found and not (found & allowed):
                    violations.append(
                        f"{name}: {os.path.relpath(depfile, base)} includes {dep} "
                        f"(of {', '.join(sorted(found))}), which {name} does not link")
    if checked == 0:
        print("check_layers: no compiler dependency files found; build first", file=sys.stderr)
        return 2
    for violation in violations:
        print(violation)
    if violations:
        print(f"check_layers: {len(violations)} include(s) across layers the build does not "
              "declare; link the library in the target's CMakeLists.txt or drop the include",
              file=sys.stderr)
        return 1
    print(f"check_layers: {checked} objects, every include within the declared layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
