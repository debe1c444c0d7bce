# The baseline for kelsum: one pass over the report with a table of the names.
# A name word followed by a count word that begins with "(" adds the number
# behind that character. Usage: awk -f sum.awk NAMES REPORT
# The names file has CR LF line ends: the CR would cling to a line's last name.
NR == FNR { sub(/\r$/, ""); for (i = 1; i <= NF; i++) want[$i] = 1; next }
{
  for (i = 1; i <= NF; i++) {
    if (pending != "") {
      if (substr($i, 1, 1) == "(") sum[pending] += substr($i, 2) + 0
      pending = ""
    } else if ($i in want) {
      pending = $i
    }
  }
}
END { for (n in sum) if (sum[n] != 0) print n, sum[n] }
