#!/usr/bin/python3
"""Reads one dialog of a running program over AT-SPI, as a screen reader hears it, and checks
that the expected controls are there under the expected names.

Usage: atspi_dialog.py [--secret PIN] [--tab N] [--press KEY --hear EVENT ...] APPLICATION_NAME DIALOG_NAME [ROLE=NAME ...]
ROLE is the AT-SPI role name ("push button", "password text", "check box", "label"); a NAME that
ends with '*' is matched by what comes before it. Waits up to 20 seconds for a shown window of the
application named DIALOG_NAME ("*": its active window). Prints every shown object of the dialog
("role 'name'"); exit code 0 when every expected control was heard, 1 when one was not, 2 when the
dialog did not appear.

With --press KEY --hear EVENT (repeatable, in order), KEY is pressed with xdotool and an event of
the application whose type starts with EVENT must follow within 3 seconds ("object:state-changed:
expanded"; "EVENT@ROLE" for one from an object of that role); what was heard is printed.

With --tab, Tab is pressed N times with xdotool (the dialog's X window must have the keyboard)
and what takes the focus each time is printed as a screen reader announces it; an expected
"focus:ROLE=NAME" must be among them.

With --secret, PIN is typed with xdotool into every shown password field of the dialog (the
dialog's X window must have the keyboard), two characters are taken back with BackSpace, and
every accessibility event the application sends meanwhile is heard: it fails when an event, or a
name, description or text of a field, carries a character of the PIN, or when a field does not
announce each typed character as a mask (a screen reader could not count). The focus goes back
where it was. With no password field shown it checks nothing.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def find_dialog(app_name, dialog_name, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.name != app_name:
                continue
            for window in app:
                try:
                    states = window.getState()
                    if not states.contains(pyatspi.STATE_SHOWING):
                        continue
                    if window.name == dialog_name or (dialog_name == '*' and states.contains(pyatspi.STATE_ACTIVE)):
                        return window
                except Exception:  # the window went away meanwhile
                    continue
        time.sleep(0.2)
    return None


def matches(expected, heard_object):
    role, name = expected
    if role != heard_object[0]:
        return False
    return heard_object[1].startswith(name[:-1]) if name.endswith('*') else heard_object[1] == name


def tab_through(dialog, count):
    """Presses Tab count times; the (role, name) of what has the focus after each."""
    focused = []

    def on_focus(event):
        try:
            if event.detail1 == 1:
                focused.append((event.source.getRoleName(), event.source.name or ''))
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_focus, 'object:state-changed:focused')
    try:
        for _ in range(count):
            before = len(focused)
            subprocess.run(['xdotool', 'key', 'Tab'], check=True)
            pump(2, lambda: len(focused) > before)
            pump(0.2)
    finally:
        pyatspi.Registry.deregisterEventListener(on_focus, 'object:state-changed:focused')
    return focused


def press_and_hear(app_name, key, kind):
    """Presses key; the events of app_name starting with kind (EVENT or EVENT@ROLE, from a source
    of that role) heard within 3 seconds."""
    events = []
    kind, _, role = kind.partition('@')

    def on_event(event):
        try:
            if (event.host_application.name == app_name and event.type.startswith(kind)
                    and (not role or event.source.getRoleName() == role)):
                events.append('%s %s %r %d' % (event.type, event.source.getRoleName(), event.source.name or '',
                                               event.detail1))
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_event, kind.rstrip(':'))
    try:
        subprocess.run(['xdotool', 'key', key], check=True)
        pump(3, lambda: bool(events))
        pump(0.2)
    finally:
        pyatspi.Registry.deregisterEventListener(on_event, kind.rstrip(':'))
    return events


def shown(node, depth=0):
    """Every shown object under node, node first."""
    if node is None or depth > 40:
        return
    try:
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return
    except Exception:
        return
    yield node
    for child in node:
        yield from shown(child, depth + 1)


def pump(seconds, until=None):
    """Lets the event loop deliver the application's events for a while, or until until() holds."""
    context = GLib.MainContext.default()
    deadline = time.time() + seconds
    while time.time() < deadline:
        while context.iteration(False):
            pass
        if until is not None and until():
            return True
        time.sleep(0.02)
    return until is None


def texts_of(obj):
    """The name, description and, for text objects, the text an object gives a screen reader."""
    out = []
    try:
        out += [obj.name or '', obj.description or '']
    except Exception:
        return out
    try:
        text = obj.queryText()
        out.append(text.getText(0, -1) or '')
    except Exception:
        pass
    return out


def check_secret(dialog, pin):
    """Types pin into every shown password field of dialog; returns the faults heard."""
    fields = [o for o in shown(dialog) if o.getRole() == pyatspi.ROLE_PASSWORD_TEXT]
    if not fields:
        return []
    # The innermost object with the focus (its ancestors may say focused too).
    focused_before = None
    for o in shown(dialog):
        if o.getState().contains(pyatspi.STATE_FOCUSED) and o.getRole() not in (pyatspi.ROLE_TABLE_CELL,
                                                                                 pyatspi.ROLE_TREE_ITEM):
            focused_before = o
    heard = []

    def on_event(event):
        strings = []
        if isinstance(event.any_data, str):
            strings.append(event.any_data)
        try:
            role = event.source.getRole()
            strings += [event.source.name or '', event.source.description or '']
        except Exception:
            role = None
        heard.append((event.type, role, event.source, strings))

    kinds = ['object:text-changed', 'object:property-change', 'object:state-changed',
             'object:text-caret-moved', 'object:text-selection-changed', 'object:children-changed',
             'object:active-descendant-changed', 'focus:', 'window']
    pyatspi.Registry.registerEventListener(on_event, *kinds)
    faults = []
    pieces = {pin[i:i + 3] for i in range(len(pin) - 2)}
    try:
        for number, field in enumerate(fields, 1):
            label = '%s field %d %r' % (dialog.name, number, field.name)
            field.queryComponent().grabFocus()
            if not pump(5, lambda: field.getState().contains(pyatspi.STATE_FOCUSED)):
                faults.append('%s: did not take the focus' % label)
                continue
            pump(0.3)
            start = len(heard)
            subprocess.run(['xdotool', 'type', '--delay', '60', pin], check=True)
            subprocess.run(['xdotool', 'key', '--delay', '60', 'BackSpace', 'BackSpace'], check=True)
            kept = len(pin) - 2
            pump(1.5, lambda: sum(1 for e in heard[start:] if e[0].startswith('object:text-changed:delete')
                                  and e[2] == field) >= 2)
            pump(0.3)
            inserts = [e for e in heard[start:] if e[0].startswith('object:text-changed:insert') and e[2] == field]
            typed = ''.join(s for e in inserts for s in e[3][:1])
            if len(typed) < len(pin) or len(set(typed)) > 1:
                faults.append('%s: typing was announced as %r, not one mask per character' % (label, typed))
            masked = texts_of(field)[2:]
            if not masked or len(masked[0]) != kept or len(set(masked[0])) > 1:
                faults.append('%s: reads %r after %d characters, not as masks' % (label, masked, kept))
            print('  %s: %d insertions announced as %r, reads %r' % (label, len(inserts), typed, masked))
            # Emptied again, which a screen reader hears as masks going.
            subprocess.run(['xdotool', 'key', '--delay', '60', 'ctrl+a', 'BackSpace'], check=True)
            if not pump(3, lambda: texts_of(field)[2:3] == ['']):
                faults.append('%s: not emptied by Ctrl+A, BackSpace' % label)
    finally:
        pump(0.5)
        pyatspi.Registry.deregisterEventListener(on_event, *kinds)
        if focused_before is not None:
            try:
                focused_before.queryComponent().grabFocus()
                pump(0.3)
            except Exception:
                pass
    for kind, role, source, strings in heard:
        for text in strings + (texts_of(source) if role == pyatspi.ROLE_PASSWORD_TEXT else []):
            if role == pyatspi.ROLE_PASSWORD_TEXT and any(c in text for c in pin):
                faults.append('PIN character on the bus: %s from a password field: %r' % (kind, text))
            elif any(p in text for p in pieces):
                faults.append('PIN on the bus: %s from a %s: %r' % (kind, role, text))
    print('  %d event(s) heard while typing into %d field(s)' % (len(heard), len(fields)))
    return faults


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
    args = sys.argv[1:]
    secret = None
    tabs = 0
    presses = []
    while args[:1] in (['--secret'], ['--tab'], ['--press']) and len(args) > 1:
        if args[0] == '--secret':
            secret = args[1]
        elif args[0] == '--tab':
            tabs = int(args[1])
        elif len(args) > 3 and args[2] == '--hear':
            presses.append((args[1], args[3]))
            args = args[2:]
        args = args[2:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    dialog = find_dialog(args[0], args[1])
    if dialog is None:
        print('atspi_dialog: no shown window %r of %s on the accessibility bus' % (args[1], args[0]),
              file=sys.stderr)
        return 2
    objects = []
    # The controls may still be coming up right after the window shows.
    deadline = time.time() + 10
    expected = [tuple(arg.split('=', 1)) for arg in args[2:] if not arg.startswith('focus:')]
    expected_focus = [tuple(arg[len('focus:'):].split('=', 1)) for arg in args[2:] if arg.startswith('focus:')]
    while True:
        objects = []
        heard(dialog, objects)
        missing = [e for e in expected if not any(matches(e, o) for o in objects)]
        if not missing or time.time() > deadline:
            break
        time.sleep(0.2)
    for role, name in objects:
        print('  %s %r' % (role, name))
    for role, name in missing:
        print('not heard: %s %r' % (role, name))
    if tabs:
        focused = tab_through(dialog, tabs)
        for role, name in focused:
            print('  Tab: %s %r' % (role, name))
        for role, name in expected_focus:
            if not any(matches((role, name), o) for o in focused):
                print('not reached with Tab: %s %r' % (role, name))
                missing.append((role, name))
    for key, kind in presses:
        events = press_and_hear(args[0], key, kind)
        for event in events:
            print('  %s: %s' % (key, event))
        if not events:
            print('not heard after %s: %s' % (key, kind))
            missing.append((key, kind))
    faults = check_secret(dialog, secret) if secret else []
    for fault in faults:
        print(fault)
    return 1 if missing or faults else 0


if __name__ == '__main__':
    sys.exit(main())
