#!/bin/sh
# The tosser's script, for crashmail, which has no after-toss hook of its
# own: toss, then report the toss. Copy it and set the folders.
#     crashmail.prefs: LOGFILE "/bbs/log/crashmail.log" and LOGLEVEL 3 or more
#     /bbs/config: areas.cfg, names.cfg, and tosser.pat, a copy of crashmail.pat
crashmail SETTINGS /bbs/crashmail.prefs TOSS
exec /usr/bin/kelday after-toss /bbs/bulletins /bbs/config /bbs/log/crashmail.log
