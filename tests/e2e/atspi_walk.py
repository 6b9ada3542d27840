#!/usr/bin/python3
"""Walks a running program's accessible tree over AT-SPI, as a screen reader sees it, and
prints every shown control that would be announced by nothing or by a code name.

Usage: atspi_walk.py APPLICATION_NAME [CODE_NAMES_FILE]
CODE_NAMES_FILE lists the object names of the program's controls, one a line: a control whose
accessible name is one of them is announced by a code name, and so is a window of the
application named so, shown or not. Exit code: 0 when nothing was found,
1 when something was, 2 when the application did not appear on the bus.
"""
import os
import sys
import time

import pyatspi

# Roles a screen reader announces by their name: each needs one.
NAMED_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_IMAGE,
    pyatspi.ROLE_SLIDER,
}
# Items of lists and trees read their own texts.
CONTAINERS_OF_ITEMS = {pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE}


def find_application(name, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def walk(node, code_names, faults, seen, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
        role = node.getRole()
        name = node.name or ''
    except Exception:  # the object went away meanwhile
        return
    if not states.contains(pyatspi.STATE_SHOWING):
        return
    line = '%s %r (%s)' % (node.getRoleName(), name, node.description or '')
    seen.append(line)
    if name in code_names:
        faults.append('code name: ' + line)
    elif not name.strip() and role in NAMED_ROLES:
        faults.append('no name: ' + line)
    elif '&' in name and role == pyatspi.ROLE_PUSH_BUTTON:
        faults.append('mnemonic mark read aloud: ' + line)
    if role in CONTAINERS_OF_ITEMS:
        return
    for child in node:
        walk(child, code_names, faults, seen, depth + 1)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    code_names = set()
    if len(sys.argv) > 2:
        with open(sys.argv[2], encoding='utf-8') as f:
            code_names = {line.strip() for line in f if line.strip()}
    app = find_application(sys.argv[1])
    if app is None:
        print('atspi_walk: %s is not on the accessibility bus' % sys.argv[1], file=sys.stderr)
        return 2
    faults = []
    seen = []
    windows = 0
    for window in app:
        windows += 1
        try:
            if window.name in code_names:
                # Also a window that is not shown: its name is in every list of the application's windows.
                faults.append('window under a code name: %s %r' % (window.getRoleName(), window.name))
        except Exception:
            continue
        walk(window, code_names, faults, seen)
    for fault in faults:
        print(fault)
    if os.environ.get('ATSPI_WALK_VERBOSE'):
        for line in seen:
            print('  ' + line, file=sys.stderr)
    print('atspi_walk: %d window(s), %d shown object(s), %d fault(s)' % (windows, len(seen), len(faults)),
          file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
