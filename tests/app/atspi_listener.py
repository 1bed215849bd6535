#!/usr/bin/python3
# A listener on the accessibility bus, registered with the registry as a
# screen reader registers: it writes one line per event of every application
# to the file given, and "ready" on its standard output once it listens.
#   atspi_listener.py EVENTS_FILE
# A line is tab-separated: event type, source role, source name, detail1,
# detail2, the event's data (text of a text change, name of a name change),
# with tabs and line breaks of the texts written as \t and \n.
import sys

import pyatspi

EVENTS = [
    "focus:",
    "object:state-changed",
    "object:text-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:announcement",
    "object:children-changed",
    "object:text-caret-moved",
    "object:value-changed",
    "window:activate",
    "window:deactivate",
]


def flat(value):
    text = "" if value is None else str(value)
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main():
    out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")

    def heard(event):
        try:
            role = event.source.getRoleName() if event.source else ""
            name = event.source.name if event.source else ""
        except Exception:  # the source may be gone already
            role, name = "", ""
        fields = [event.type, role, name, event.detail1, event.detail2, event.any_data]
        out.write("\t".join(flat(f) for f in fields) + "\n")

    for kind in EVENTS:
        pyatspi.Registry.registerEventListener(heard, kind)
    print("ready", flush=True)
    pyatspi.Registry.start()


main()
