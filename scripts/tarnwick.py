"""Tarnwick Terminal scripting interface for Python (standard library only).

The same interface as Gorsell Terminal's `gorsell` module; scripts written
for Gorsell run unchanged through the `gorsell` alias module.
"""

import base64
import json
import os
import socket
import sys
import time

__all__ = [
    "TarnwickError", "GorsellError", "Screen", "Configuration", "Session", "Tab", "Arguments",
    "Clipboard", "Dialog", "Application", "app",
]


class TarnwickError(RuntimeError):
    """A request the application refused, or a failure of this module."""


GorsellError = TarnwickError


def _env(suffix):
    # An empty TARNWICK_ value counts as absent: the GORSELL_ name is asked next.
    value = os.environ.get("TARNWICK_" + suffix)
    if not value:
        value = os.environ.get("GORSELL_" + suffix)
    return value or None


def _request(op, tab=None, members=None):
    """Sends one request on a connection of its own and returns the reply's "result"."""
    path = _env("SOCKET_PATH") or _env("SOCKET")
    port = _env("API_PORT")
    token = _env("TOKEN")
    if (not path and not port) or not token:
        raise TarnwickError("Run this script from Tarnwick Terminal's Script menu.")
    request = {"op": op, "token": token}
    if members:
        request.update(members)
    if tab is not None:
        request["tab"] = tab
    data = (json.dumps(request, ensure_ascii=False) + "\n").encode("utf-8")
    # Dialogs wait for the user however long that takes; nothing else should take a minute.
    limit = None if op.startswith("dialog.") else 60
    if port:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        address = ("127.0.0.1", int(port))
    else:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        address = path
    try:
        sock.settimeout(limit)
        sock.connect(address)
        sock.sendall(data)
        received = b""
        while not received.endswith(b"\n"):
            piece = sock.recv(65536)
            if not piece:
                break
            received += piece
    finally:
        sock.close()
    if not received:
        raise TarnwickError("The application connection closed without a response.")
    reply = json.loads(received.decode("utf-8"))
    if reply.get("ok") is not True:
        error = reply.get("error")
        raise TarnwickError(error if error is not None else "Application request failed")
    return reply.get("result")


def _utf16_length(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _find_first(text, patterns, ignore_case):
    """(one-based index, start, end) of the match that starts first, the pattern listed first
    among matches at one place; None without a match."""
    best = None
    for index, pattern in enumerate(patterns, 1):
        if ignore_case:
            import re
            # Searched in the original text: lower-casing may change its length ("İ").
            found = re.search(re.escape(pattern), text, re.IGNORECASE)
            if found is None:
                continue
            start, end = found.start(), found.end()
        else:
            start = text.find(pattern)
            if start < 0:
                continue
            end = start + len(pattern)
        if best is None or start < best[1]:
            best = (index, start, end)
    return best


def _strip_escapes(text):
    import re
    text = re.sub(r"\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]", "", text)
    return re.sub(r"\x1b\][^\x07]*?(?:\x07|\x1b\\)", "", text)


class Screen:
    """A tab's screen and its output stream, read from a position kept between waits."""

    def __init__(self, tab):
        self._tab = tab
        self._position = None
        self.IgnoreCase = False
        self.IgnoreEscape = False
        self.Synchronous = True
        self.MatchIndex = 0

    def _info(self):
        return _request("info", self._tab)

    @property
    def Rows(self):
        return self._info()["rows"]

    @property
    def Columns(self):
        return self._info()["columns"]

    @property
    def CurrentRow(self):
        return self._info()["row"]

    @property
    def CurrentColumn(self):
        return self._info()["column"]

    @property
    def Selection(self):
        return _request("selection", self._tab)["text"]

    def _start_position(self):
        if self._position is None:
            self._position = self._info()["streamEnd"]

    def Send(self, text):
        self._start_position()
        if not _request("send", self._tab, {"text": str(text)}).get("sent"):
            raise TarnwickError("Session is not connected")

    def SendBytes(self, data):
        self._start_position()
        encoded = base64.b64encode(bytes(data)).decode("ascii")
        _request("send.bytes", self._tab, {"base64": encoded})

    def _wait(self, patterns, timeout, case_insensitive, milliseconds):
        if isinstance(patterns, str):
            patterns = [patterns]
        patterns = list(patterns) if patterns is not None else []
        if not patterns or any(not isinstance(p, str) or p == "" for p in patterns):
            raise ValueError("Provide one or more nonempty prompt strings")
        if timeout < 0:
            raise ValueError("Timeout must be nonnegative")
        deadline = None
        if timeout:
            deadline = time.monotonic() + (timeout / 1000.0 if milliseconds else float(timeout))
        ignore_case = bool(case_insensitive or self.IgnoreCase)
        self._start_position()
        # The text since the read position is kept here; each look asks only for what came
        # after the last reply, and the application holds that request until something does.
        start = None
        kept = ""
        ask_from = self._position
        while True:
            members = {"position": ask_from}
            if start is not None:
                left = 0.05 if deadline is None else deadline - time.monotonic()
                members["wait"] = min(max(left, 0.001), 0.05)
            reply = _request("stream", self._tab, members)
            if reply.get("truncated"):
                raise TarnwickError("Incoming data exceeded the automation capture buffer")
            if start is None:
                start = reply.get("start", ask_from)
            text = reply.get("text", "")
            kept += text
            ask_from = reply.get("end", ask_from)
            found = _find_first(kept, patterns, ignore_case)
            if found is not None:
                index, match_start, match_end = found
                self.MatchIndex = index
                self._position = start + _utf16_length(kept[:match_end])
                return index, kept[:match_start]
            if deadline is not None and time.monotonic() >= deadline:
                self.MatchIndex = 0
                return 0, ""
            # A look that brought nothing may mean the session ended.
            if not text and not self._info().get("active"):
                raise TarnwickError("Session disconnected while waiting for a prompt")

    def WaitForString(self, text, timeout=0, caseInsensitive=False, milliseconds=False):
        return self._wait(text, timeout, caseInsensitive, milliseconds)[0] != 0

    def WaitForStrings(self, patterns, timeout=0, caseInsensitive=False, milliseconds=False):
        return self._wait(patterns, timeout, caseInsensitive, milliseconds)[0]

    def ReadString(self, patterns, timeout=0, caseInsensitive=False):
        text = self._wait(patterns, timeout, caseInsensitive, False)[1]
        return _strip_escapes(text) if self.IgnoreEscape else text

    def Get2(self, top, left, bottom, right):
        members = {"top": top, "left": left, "bottom": bottom, "right": right}
        return _request("screen.region", self._tab, members)["text"]

    def Get(self, top, left, bottom, right):
        return self.Get2(top, left, bottom, right).replace("\n", "")

    def Clear(self):
        _request("clear", self._tab)

    def WaitForCursor(self, timeout=0):
        info = self._info()
        where = (info["row"], info["column"])
        deadline = time.monotonic() + timeout if timeout else None
        while True:
            time.sleep(0.025)
            info = self._info()
            if (info["row"], info["column"]) != where:
                return True
            if not info.get("active"):
                raise TarnwickError("Session disconnected")
            if deadline is not None and time.monotonic() >= deadline:
                return False

    def SendKeys(self, keys):
        for name, code in (("{ENTER}", "\r"), ("{TAB}", "\t"), ("{ESC}", "\x1b"), ("{UP}", "\x1b[A"),
                           ("{DOWN}", "\x1b[B"), ("{LEFT}", "\x1b[D"), ("{RIGHT}", "\x1b[C")):
            keys = keys.replace(name, code)
        self.Send(keys)

    def SendSpecial(self, action):
        _request("action", self._tab, {"action": action})


class Configuration:
    """The settings of a tab's session; keys may be written in camelCase."""

    def __init__(self, tab):
        self._tab = tab

    def GetOption(self, name):
        return _request("config.get", self._tab, {"key": name}).get("value")

    def SetOption(self, name, value):
        _request("config.set", self._tab, {"key": name, "value": value})

    def Save(self):
        _request("profile.save", self._tab)

    def ConnectInTab(self):
        return Tab(_request("clone", self._tab)["id"])


class Session:
    """A tab's connection, log and settings."""

    def __init__(self, tab):
        self._tab = tab
        self.Config = Configuration(tab)

    @property
    def Connected(self):
        return _request("info", self._tab)["connected"]

    @property
    def Path(self):
        return _request("info", self._tab).get("profileId", "")

    @property
    def Logging(self):
        return _request("info", self._tab).get("logging", False)

    @property
    def LogFileName(self):
        return self.Config.GetOption("logPath")

    @LogFileName.setter
    def LogFileName(self, value):
        self.Config.SetOption("logPath", value)

    def Disconnect(self):
        _request("disconnect", self._tab)

    def Connect(self, profile):
        if isinstance(profile, str):
            members = {"profileId": profile}
        else:
            members = {"profile": dict(profile)}
        return Tab(_request("connect", None, members)["id"])

    def ConnectInTab(self, profile):
        return self.Connect(profile)

    def Log(self, enabled, append=False, raw=False):
        if not enabled:
            _request("log.stop", self._tab)
            return False
        self.Config.SetOption("logAppend", bool(append))
        self.Config.SetOption("logRaw", bool(raw))
        return _request("log.start", self._tab)["logging"]


class Tab:
    """One tab, named by its id (decimal digits) or "active"."""

    def __init__(self, selector):
        self.id = selector
        self.Screen = Screen(selector)
        self.Session = Session(selector)

    def ZmodemUpload(self, files):
        """Queue files; they are sent when the host starts its Zmodem receiver."""
        if isinstance(files, str):
            files = [files]
        # The application resolves nothing against the script's folder: paths go whole.
        paths = [os.path.abspath(f) for f in files]
        return _request("zmodem.upload", self.id, {"files": paths})["queued"]

    def ZmodemCancel(self):
        _request("zmodem.cancel", self.id)

    def ZmodemActive(self):
        return _request("zmodem.status", self.id)["active"]

    @property
    def Caption(self):
        return _request("info", self.id)["caption"]

    @Caption.setter
    def Caption(self, value):
        _request("caption", self.id, {"value": value})

    @property
    def Index(self):
        ids = [t["id"] for t in _request("tabs")["tabs"]]
        if self.id not in ids:
            raise TarnwickError("Tab was closed")
        return ids.index(self.id) + 1

    def Activate(self):
        _request("activate", self.id)

    def Clone(self):
        return Tab(_request("clone", self.id)["id"])

    def Close(self):
        _request("close", self.id)

    def ConnectSftp(self):
        return Tab(_request("sftp", self.id)["id"])

    def ResetCaption(self):
        self.Caption = ""


class Arguments:
    """The script's command-line arguments after the script's own name."""

    @property
    def Count(self):
        return len(sys.argv) - 1

    def GetArg(self, index):
        return sys.argv[index + 1]


class Clipboard:
    @property
    def Text(self):
        return _request("clipboard.get")["text"]

    @Text.setter
    def Text(self, value):
        _request("clipboard.set", None, {"text": value})


class Dialog:
    def MessageBox(self, message, title="Script"):
        return _request("dialog.message", None, {"message": str(message), "title": title})["button"]

    def Prompt(self, message, title="Script", default="", password=False):
        members = {"message": message, "title": title, "default": default, "password": password}
        return _request("dialog.prompt", None, members).get("text", "")

    def FileOpenDialog(self, title="Open file"):
        return _request("dialog.file", None, {"title": title}).get("path", "")


class Application:
    """The program: its tabs, sessions, clipboard and dialogs."""

    def __init__(self):
        self.Arguments = Arguments()
        self.Clipboard = Clipboard()
        self.Dialog = Dialog()
        self._script_tab = None

    @property
    def Version(self):
        return _request("version")["version"]

    @property
    def Screen(self):
        return self.GetScriptTab().Screen

    @property
    def Session(self):
        return self.GetScriptTab().Session

    def GetScriptTab(self):
        if self._script_tab is None:
            self._script_tab = Tab(_env("TAB") or "active")
            # A logon script reads from where its session's output began, so the prompt that
            # came before Python started is still seen.
            start = _env("STREAM_START")
            if start and start.isascii() and start.isdigit():
                self._script_tab.Screen._position = int(start)
        return self._script_tab

    def GetActiveTab(self):
        return Tab(_request("info", "active")["id"])

    def GetTabCount(self):
        return len(_request("tabs")["tabs"])

    def GetTab(self, index):
        if index < 1:
            raise IndexError("Tabs are one-based")
        return Tab(_request("tabs")["tabs"][index - 1]["id"])

    def Sleep(self, milliseconds):
        time.sleep(milliseconds / 1000.0)

    def Quit(self):
        _request("quit")


app = Application()
