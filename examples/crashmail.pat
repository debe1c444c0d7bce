# crashmail's log, at LOGLEVEL 3 or more, as crashmail writes its own lines:
# a level mark, the date and the time, then the text. Text that a message
# brings along, such as "! ... Unknown area Area SYSOP -- 999 messages",
# stands in a line of another mark, which none of these patterns takes.
# Each ends with the line: crashmail's own line for a tag that AUTOADD added
# from a hostile AREA line reads "Area FIDO -- 500 messages -- 1 messages".
count    ^= {field} {field} Area {tag} -- {count} messages$
count    ^= {field} {field} Area {tag} -- {count} messages ({field} dupes)$
# The total a toss gives. Bad messages and dupes are in the BAD area's line,
# which the total leaves out: name the BAD area of crashmail.prefs here.
total    ^= {field} {field} Imported -> Imported messages: {count}
outside  BAD
# A toss begins so, and one that completed writes its totals.
begin    ^^ {field} {field} Tossing files in
complete ^= {field} {field} Total ->
