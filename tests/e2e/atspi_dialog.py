#!/usr/bin/python3
"""Reads one dialog of a running program over AT-SPI, as a screen reader hears it, and checks
that the expected controls are there under the expected names.

Usage: atspi_dialog.py APPLICATION_NAME DIALOG_NAME [ROLE=NAME ...]
ROLE is the AT-SPI role name ("push button", "password text", "check box", "label"). Waits up to
20 seconds for a shown window of the application named DIALOG_NAME. Prints every shown object of
the dialog ("role 'name'"); exit code 0 when every expected control was heard, 1 when one was
not, 2 when the dialog did not appear.
"""
import sys
import time

import pyatspi


def find_dialog(app_name, dialog_name, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != app_name:
                continue
            for window in app:
                try:
                    if window.name == dialog_name and window.getState().contains(pyatspi.STATE_SHOWING):
                        return window
                except Exception:  # the window went away meanwhile
                    continue
        time.sleep(0.2)
    return None


def heard(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return
        out.append((node.getRoleName(), node.name or ''))
    except Exception:
        return
    for child in node:
        heard(child, out, depth + 1)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    dialog = find_dialog(sys.argv[1], sys.argv[2])
    if dialog is None:
        print('atspi_dialog: no shown window %r of %s on the accessibility bus' % (sys.argv[2], sys.argv[1]),
              file=sys.stderr)
        return 2
    objects = []
    # The controls may still be coming up right after the window shows.
    deadline = time.time() + 10
    expected = [tuple(arg.split('=', 1)) for arg in sys.argv[3:]]
    while True:
        objects = []
        heard(dialog, objects)
        missing = [e for e in expected if e not in objects]
        if not missing or time.time() > deadline:
            break
        time.sleep(0.2)
    for role, name in objects:
        print('  %s %r' % (role, name))
    for role, name in missing:
        print('not heard: %s %r' % (role, name))
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
