# The baseline for kelfeed: the keyed line of each "tossed to TAG" line of
# the log, byte for byte what `kelfeed "tossed to {tag}"` writes for the
# benchmark's log. Usage: awk -f feed.awk LOG
{
  i = index($0, "tossed to ")
  if (i) {
    t = substr($0, i + 10)
    sub(/[ \t\r].*/, "", t)
    if (t != "") printf "%-15s|%d|\r\n", t, length(t)
  }
}
