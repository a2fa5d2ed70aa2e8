#!/usr/bin/python3
# Reads the accessible tree of a running kx7sim as a screen reader sees it,
# through AT-SPI (python3-pyatspi): every object's role, name, description,
# the text of text objects and the actions of buttons. With --press KEY it
# then presses that panel key through its AT-SPI action and reads the
# display again. Run it on the same desktop as kx7sim, for example under
# tests/shell/with_atspi.sh:
#   tests/shell/with_atspi.sh sh -c 'kx7sim --demo & sleep 8; tools/atspi/read_tree.py --press RIGHT'
import sys
import time

import pyatspi


def describe(node, depth, out):
    role = node.getRoleName()
    line = "  " * depth + f"[{role}] {node.name!r}"
    if node.description:
        line += f" - {node.description!r}"
    try:
        text = node.queryText()
        line += " text=" + repr(text.getText(0, -1))
    except NotImplementedError:
        pass
    try:
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if names:
            line += f" actions={names}"
    except NotImplementedError:
        pass
    out.append(line)
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            describe(child, depth + 1, out)


def find(node, role, name):
    if node.getRoleName() == role and node.name == name:
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = find(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def press(app, key):
    button = find(app, "push button", key)
    display = find(app, "label", "Display")
    if button is None or display is None:
        print(f"no key {key!r} or no display", file=sys.stderr)
        return False
    button.queryAction().doAction(0)
    time.sleep(2)
    text = display.queryText()
    print(f"after pressing {key}: display text=" + repr(text.getText(0, -1)))
    return True


def main():
    key = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--press" else None
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None or app.name != "kx7sim":
            continue
        found = True
        lines = []
        describe(app, 0, lines)
        print("\n".join(lines))
        if key is not None and not press(app, key):
            return 1
    if not found:
        print("kx7sim is not on this desktop's accessibility bus", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
