# hpt's log (LogFileDir/hpt.log), at hpt's default LogLevels or any that
# hold 1 and 4: the level, the time and two blanks, then the text. After
# each toss hpt writes "Areas summary:" and one line per area that got
# mail, "echo area FIDO - 5 msgs", also "netmail area", "local area",
# "bad area" and "dupe area". Text that a message brings along can stand
# in a line of its own, so each pattern names the level and the time.
count    ^4 {field} {field} area {tag} - {count} msgs
# The statistics' "saved:" is the echomail stored in echo areas: netmail,
# bad mail, dupes and carbon copies are outside it. Name the areas of your
# config's NetmailArea, BadArea, DupeArea and CarbonCopy area here.
total    ^4 {field} msgs: {field} bad: {field} saved: {count}
outside  NETMAIL BADMAIL DUPES PERSONAL.MAIL
# A toss begins so, and one that completed writes its end.
begin    ^1 {field} Start tossing...
complete ^1 {field} End tossing
