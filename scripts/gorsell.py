"""Gorsell Terminal compatibility: `from gorsell import app` works in Tarnwick Terminal."""

from tarnwick import *  # noqa: F401,F403
from tarnwick import __all__, TarnwickError, app  # noqa: F401

GorsellError = TarnwickError
