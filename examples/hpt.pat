# hpt's log (LogFileDir/hpt.log) at its default LogLevels, or with J: each
# line is a level mark, the time, then the text. Copy this file to
# CONFIG/tosser.pat and give `outside` the tags of your config's
# NetmailArea, BadArea, DupeArea and LocalArea.
#
# Once per toss, after it has read every message, hpt writes its summary:
# a line per area that got mail.
summary  ^4 {field} Areas summary:
count    ^4 {field} {field} area {tag} - {count} msgs$
# hpt copies text of other systems into these lines as it came, line feeds
# and Ctrl-Z included: an over-long To or From name or subject, the names of
# a carbon copy and, with J, the area of a bad message. In a log with one of
# them only the last summary after the last of them counts.
remote   ^A {field} wrong msg header:
remote   ^5 {field} Carbon
remote   ^J {field} Badmail reason:
# saved: the echomail stored in echo areas, which leaves out the areas
# below; and how a toss begins and ends.
total    ^4 {field} msgs: {field} bad: {field} saved: {count}
outside  NETMAIL BADMAIL DUPES PERSONAL.MAIL
begin    ^1 {field} Start tossing...
complete ^1 {field} End tossing
