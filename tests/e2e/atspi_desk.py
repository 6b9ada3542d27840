#!/usr/bin/python3
"""Drives a running TokenDesk by the keyboard (xdotool) and checks over AT-SPI what a screen reader
gets on the way, as atspi-walk.sh starts it: one pass per language.

Usage: atspi_desk.py CODE_NAMES_FILE USER_PIN CERT_LABEL...
TOKENDESK_WINDOW, when set, is the X window focused again when a closed dialog leaves the keyboard
on no window (what a window manager does; the private desktop has none).

1. Every node of the key tree in turn (Down; a closed node is opened with Right first): each page
   shown is walked for controls announced by a code name or by nothing (atspi_walk.py); opening a
   node with Right sends an expanded state change from its item; an item is never expanded
   without being expandable. On the first page with one PIN field (the login page) and the first
   with three (the PIN change page), a PIN typed with xdotool must not reach the bus
   (atspi_dialog.py --secret).
2. Return on the login node goes into its PIN field; the user PIN logs in and the focus lands in
   the certificate tree, whose leaves are neither expandable nor expanded.
3. Return on the first certificate's subject opens the certificate dialog: nothing hidden says
   it has the focus; what takes the focus on opening and with each Tab is printed as a screen reader gets it (role, name, description,
   text), each CERT_LABEL ("Issued to:") must be reached by Tab and read as "LABEL VALUE", and on
   the Details tab (Ctrl+Tab) the field list and the value box must be reached and named.
4. Escape closes the dialog; Tab goes round to the key tree, which must announce its current node
   (a focus event from that node's item), not only itself; so must Shift+Tab from the PIN fields
   after the typing in 1.

Controls are found by role and structure (the tree that has the focus at the start is the key
tree), never by name. Exit code: 0 when every check held, 1 when one did not, 2 when TokenDesk did
not come up.
"""
import os
import subprocess
import sys
import time

import pyatspi

import atspi_dialog
import atspi_walk
from atspi_dialog import pump

TREE_ROLES = (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE)
# Qt reads a tree's rows as table cells; the column header is a child of the tree too.
ITEM_ROLES = (pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TABLE_CELL)
STARTED = time.time()
faults = []
focused = []  # the source of every object:state-changed:focused on, in order
expanded = []  # (source, detail1) of every object:state-changed:expanded


def on_event(event):
    try:
        if event.host_application.name != 'TokenDesk':
            return
    except Exception:
        return
    if event.type.startswith('object:state-changed:focused') and event.detail1 == 1:
        focused.append(event.source)
        if os.environ.get('ATSPI_DESK_VERBOSE'):
            print('    focus: %s' % describe(event.source), file=sys.stderr)
    elif event.type.startswith('object:state-changed:expanded'):
        expanded.append((event.source, event.detail1))


def key(*keys):
    subprocess.run(['xdotool', 'key', '--delay', '40'] + list(keys), check=True)


def keyboard_window():
    """The X window that has the keyboard, for messages."""
    out = subprocess.run(['xdotool', 'getwindowfocus', 'getwindowname'], capture_output=True, text=True)
    return repr(out.stdout.strip() or out.stderr.strip())


def safe(call, default=None):
    try:
        return call()
    except Exception:  # the object went away meanwhile
        return default


def states_of(obj):
    return safe(lambda: obj.getState(), None)


def has(obj, state):
    s = states_of(obj)
    return bool(s and s.contains(state))


def parent_tree(obj):
    return safe(lambda: obj.parent if obj.parent.getRole() in TREE_ROLES else None)


def describe(obj):
    """What a screen reader gets of a focused object: role, name, description and text."""
    role = safe(obj.getRoleName, '?')
    name = safe(lambda: obj.name or '', '')
    line = '%s %r' % (role, name)
    description = safe(lambda: obj.description or '', '')
    if description:
        line += ' description %r' % description
    text = safe(lambda: obj.queryText().getText(0, -1), None)
    if text and text != name:
        line += ' text %r' % text
    return line


def wait_focus(since, accept=lambda o: True, seconds=5):
    """The first object focused after event number since that accept takes, waiting up to seconds."""
    def found():
        return next((o for o in focused[since:] if accept(o)), None)
    pump(seconds, lambda: found() is not None)
    return found()


def walk_app(app, code_names, label):
    found = []
    seen = []
    for window in app:
        atspi_walk.walk(window, code_names, found, seen)
    for fault in found:
        faults.append('%s: %s' % (label, fault))
    return len(seen)


def password_fields(frame):
    return [o for o in atspi_dialog.shown(frame) if safe(o.getRole) == pyatspi.ROLE_PASSWORD_TEXT]


def check_items(tree, label):
    """An item is never expanded without being expandable; returns the number of leaves."""
    leaves = 0
    for item in tree:
        s = states_of(item)
        if s is None or safe(item.getRole) not in ITEM_ROLES:
            continue
        if not s.contains(pyatspi.STATE_EXPANDABLE):
            leaves += 1
            if s.contains(pyatspi.STATE_EXPANDED):
                faults.append('%s: leaf %s is announced expanded' % (label, describe(item)))
    return leaves


def secret_check(frame, pin, label):
    faults_here = atspi_dialog.check_secret(frame, pin)
    for fault in faults_here:
        faults.append('%s: %s' % (label, fault))


def window_of(obj):
    """The window (frame or dialog) an object is in."""
    for _ in range(60):
        role = safe(obj.getRole)
        if role in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, None):
            return obj
        obj = safe(lambda: obj.parent)
        if obj is None:
            return None
    return None


def on_screen(obj):
    """Whether an object and every container up to its window are shown."""
    for _ in range(60):
        if obj is None or not has(obj, pyatspi.STATE_SHOWING):
            return False
        if safe(obj.getRole) in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            return True
        obj = safe(lambda: obj.parent)
    return False


def read_round(dialog, with_key, label):
    """Presses with_key until the focus comes round to where the first press took it (at most 14
    times) and prints what takes the focus each time; a tree is followed by its current item. The
    objects focused, one list per press."""
    steps = []
    first = None
    for _ in range(14):
        since = len(focused)
        key(with_key)
        o = wait_focus(since)
        if o is None:
            faults.append('%s: %s moved the focus nowhere' % (label, with_key))
            break
        if safe(o.getRole) in TREE_ROLES:
            wait_focus(since, lambda x: parent_tree(x) == o, 3)
        step = [x for x in focused[since:] if window_of(x) == dialog]
        here = (safe(o.getRoleName), safe(lambda: o.name))
        if here == first:
            break
        first = first or here
        steps.append(step)
        for x in step:
            print('  %s, %s: %s' % (label, with_key, describe(x)))
    return steps


def back_to_tree(tree, current, with_key, label):
    """Presses with_key until the key tree takes the focus, which must announce its current
    node (named current) after itself."""
    for _ in range(30):
        since = len(focused)
        key(with_key)
        o = wait_focus(since)
        if o is None:
            faults.append('%s: %s moved the focus nowhere on the way to the key tree' % (label, with_key))
            return
        if o == tree or parent_tree(o) == tree:
            node = wait_focus(since, lambda x: parent_tree(x) == tree, 3)
            if node is None:
                faults.append('%s: back in the key tree, only the tree was announced, not its current node'
                              % label)
            elif node.name != current:
                faults.append('%s: back in the key tree, %s was announced, not the current node %r' %
                              (label, describe(node), current))
            else:
                print('  %s to the key tree: %s, then %s' % (with_key, describe(o), describe(node)))
            return
    faults.append('%s: %s did not come round to the key tree' % (label, with_key))


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding='utf-8') as f:
        code_names = {line.strip() for line in f if line.strip()}
    user_pin = sys.argv[2]
    cert_labels = sys.argv[3:]
    secret = 'q7Zx9Wk2'

    app = atspi_walk.find_application('TokenDesk', 30)
    if app is None:
        print('atspi_desk: TokenDesk is not on the accessibility bus', file=sys.stderr)
        return 2
    pyatspi.Registry.registerEventListener(on_event, 'object:state-changed')

    # The key tree: the tree that has the focus once the key search has filled it (more items than
    # its two roots).
    frame = tree = None
    deadline = time.time() + 30
    while time.time() < deadline and tree is None:
        for window in app:
            if safe(window.getRole) != pyatspi.ROLE_FRAME or not has(window, pyatspi.STATE_SHOWING):
                continue
            for o in atspi_dialog.shown(window):
                if (safe(o.getRole) in TREE_ROLES and has(o, pyatspi.STATE_FOCUSED)
                        and sum(1 for i in o if safe(i.getRole) in ITEM_ROLES) > 2):
                    frame, tree = window, o
        pump(0.1)
    if tree is None:
        print('atspi_desk: no focused key tree with keys in TokenDesk', file=sys.stderr)
        return 2
    print('key tree %r, %d item(s)' % (tree.name, tree.childCount))
    print('start: %d shown object(s)' % walk_app(app, code_names, 'start'))

    def current_row():
        """The key tree's focused item, waited for after each move."""
        return next((i for i, item in enumerate(tree) if has(item, pyatspi.STATE_FOCUSED)), -1)

    # 1. Every node of the key tree, opening closed ones.
    row = current_row()
    login_row = -1
    pin_pages = set()
    opened = 0
    for step in range(60):
        item = tree[row] if row >= 0 else None
        if item is not None and has(item, pyatspi.STATE_EXPANDABLE) and not has(item, pyatspi.STATE_EXPANDED):
            before = len(expanded)
            key('Right')
            pump(3, lambda: any(d == 1 and safe(lambda: s.name) == item.name for s, d in expanded[before:]))
            if not any(d == 1 and safe(lambda: s.name) == item.name for s, d in expanded[before:]):
                faults.append('opening %s with Right was not announced (heard %s)' %
                              (describe(item), [(describe(s), d) for s, d in expanded[before:]]))
            elif not has(item, pyatspi.STATE_EXPANDED):
                faults.append('%s was announced opened but does not say expanded' % describe(item))
            else:
                print('  Right on %s: expanded announced' % describe(item))
            opened += 1
        check_items(tree, 'key tree')
        if row == tree.childCount - 1:
            break
        since = len(focused)
        key('Down')
        moved = wait_focus(since, lambda o: parent_tree(o) == tree)
        if moved is None:
            faults.append('Down on row %d of the key tree: no item took the focus (heard %s, keyboard on %s)' %
                          (row, [describe(o) for o in focused[since:]], keyboard_window()))
            break
        row = current_row()
        name = safe(lambda: moved.name, '')
        label = 'node %d %r' % (row, name)
        fields = len(password_fields(frame))
        print('%s: %d shown object(s), %d PIN field(s)' % (label, walk_app(app, code_names, label), fields))
        if fields in (1, 3) and fields not in pin_pages:
            pin_pages.add(fields)
            if fields == 1:
                login_row = row
            secret_check(frame, secret, label)
            back_to_tree(tree, name, 'shift+Tab', label)
    if opened == 0:
        faults.append('no closed node in the key tree to open with Right')
    if pin_pages != {1, 3}:
        faults.append('PIN pages typed into: %s (expected the login page and the PIN change page)' %
                      sorted(pin_pages))
    if login_row < 0:
        return report()

    # 2. Log in: back to the login node, into its PIN field, the PIN, Return.
    since = len(focused)
    key('Home')
    wait_focus(since, lambda o: parent_tree(o) == tree)
    while current_row() != login_row:
        before = current_row()
        since = len(focused)
        key('Down')
        if wait_focus(since, lambda o: parent_tree(o) == tree) is None or current_row() == before:
            faults.append('could not go back to the login node')
            return report()
    login_name = tree[login_row].name
    since = len(focused)
    key('Return')
    if wait_focus(since, lambda o: safe(o.getRole) == pyatspi.ROLE_PASSWORD_TEXT) is None:
        faults.append('Return on the login node did not focus the PIN field')
        return report()
    since = len(focused)
    subprocess.run(['xdotool', 'type', '--delay', '40', user_pin], check=True)
    key('Return')
    cert_item = wait_focus(since, lambda o: parent_tree(o) not in (None, tree), 20)
    if cert_item is None:
        faults.append('after the login no certificate tree item took the focus')
        return report()
    cert_tree = parent_tree(cert_item)
    leaves = check_items(cert_tree, 'certificate tree')
    print('certificate tree %r: %d item(s), %d leaves' % (cert_tree.name, cert_tree.childCount, leaves))
    if leaves == 0:
        faults.append('the certificate tree shows no leaf')
    walk_app(app, code_names, 'certificate page')

    # 3. Down to the first leaf (the first certificate's subject), Return opens the dialog.
    item = cert_item
    for _ in range(10):
        if not has(item, pyatspi.STATE_EXPANDABLE):
            break
        since = len(focused)
        key('Down')
        item = wait_focus(since, lambda o: parent_tree(o) == cert_tree)
        if item is None:
            faults.append('Down in the certificate tree: no item took the focus (heard %s, keyboard on %s)' %
                          ([describe(o) for o in focused[since:]], keyboard_window()))
            return report()
    since = len(focused)
    key('Return')
    dialog = None
    deadline = time.time() + 10
    while dialog is None and time.time() < deadline:
        pump(0.1)
        dialog = next((window_of(o) for o in focused[since:]
                       if safe(lambda: window_of(o).getRole()) == pyatspi.ROLE_DIALOG), None)
    if dialog is None:
        faults.append('Return on %s opened no certificate dialog' % describe(item))
        return report()
    # What is said on opening: the dialog, then what took the focus in it.
    print('certificate dialog: %s' % describe(dialog))
    for o in focused[since:]:
        if parent_tree(o) != cert_tree:
            print('  on opening: %s' % describe(o))
            # A focus event from a control of a tab that is not shown would be read first.
            if not on_screen(o):
                faults.append('certificate dialog: on opening, %s says it has the focus but is not shown' %
                              describe(o))
    walk_app(app, code_names, 'certificate dialog')
    general = read_round(dialog, 'Tab', 'General tab')
    for label in cert_labels:
        hits = [o for step in general for o in step if safe(lambda: o.name, '').startswith(label + ' ')]
        if not hits:
            faults.append('certificate dialog: %r is not reached with Tab' % label)
        elif not hits[0].name[len(label):].strip():
            faults.append('certificate dialog: %s is read without its value' % describe(hits[0]))

    since = len(focused)
    key('ctrl+Tab')
    wait_focus(since)
    for o in focused[since:]:
        print('  ctrl+Tab: %s' % describe(o))
    details = [o for step in read_round(dialog, 'Tab', 'Details tab') for o in step]
    for roles, what in ((TREE_ROLES, 'the field list'), ((pyatspi.ROLE_TEXT,), 'the value box')):
        hits = [o for o in details if safe(o.getRole) in roles]
        if not hits:
            faults.append('certificate dialog: Tab does not reach %s on the Details tab' % what)
        elif not safe(lambda: hits[0].name, ''):
            faults.append('certificate dialog: %s on the Details tab has no name: %s' % (what, describe(hits[0])))
    walk_app(app, code_names, 'certificate dialog, Details')

    # 4. Closed; round to the key tree, which says its current node.
    since = len(focused)
    key('Escape')
    if not pump(5, lambda: not has(dialog, pyatspi.STATE_SHOWING)):
        faults.append('Escape did not close the certificate dialog')
        return report()
    # A window manager gives the keyboard back to the main window; the private desktop has none.
    if not wait_focus(since, lambda o: parent_tree(o) == cert_tree, 1) and os.environ.get('TOKENDESK_WINDOW'):
        subprocess.run(['xdotool', 'windowfocus', '--sync', os.environ['TOKENDESK_WINDOW']], check=False)
    if wait_focus(since, lambda o: parent_tree(o) == cert_tree) is None:
        faults.append('Escape: the focus did not come back to the certificate tree (keyboard on %s)' %
                      keyboard_window())
    back_to_tree(tree, login_name, 'Tab', 'after the certificate dialog')
    return report()


def report():
    pump(0.2)
    for fault in faults:
        print(fault)
    print('atspi_desk: %d fault(s), %.0f s' % (len(faults), time.time() - STARTED), file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
