"""Tarnwick Terminal's client for scripts.

Scripts started from the Script menu drive the program's tabs, sessions and dialogs through
the application API: one connection per request to the socket named in TARNWICK_SOCKET, one
JSON line with "op", "token" (TARNWICK_TOKEN) and the operation's arguments, one JSON line back.
A script's requests name the tab it was started in (TARNWICK_TAB) unless they say otherwise.
"""
