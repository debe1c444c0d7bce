#!/bin/sh
# The tosser's script, for crashmail, which has no after-toss hook of its
# own: kelday runs the toss under its lock, then reports it, so that two runs
# of this script wait for each other. Copy it and set the folders.
#     crashmail.prefs: LOGFILE "/bbs/log/crashmail.log" and LOGLEVEL 3 or more
#     /bbs/config: areas.cfg, names.cfg, and tosser.pat, a copy of crashmail.pat
exec /usr/bin/kelday after-toss /bbs/bulletins /bbs/config /bbs/log/crashmail.log \
  -- crashmail SETTINGS /bbs/crashmail.prefs TOSS
