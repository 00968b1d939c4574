# Sourced by qemu/run-tests.sh. page_questions <serial log> <flags> <title>=<page>...: from the
# screens the setup harness reported, the questions each titled form shows, in the form's
# order, as tools/page_record writes them: "PAGE <page> flags<flags>: <gray|open> <prompt>".
# A question is a row with a value ('<' or '[' at column 30) or a link ('>' at column 1);
# its prompt is columns 3 to 28, a wrapped prompt's next row joined to it; it is gray when
# the row's attribute is dark gray on light gray (78). A form seen over several screens (the
# keys page down) lists each question once, a prompt cut by a screen's bottom row as the next
# screen shows it whole.
page_questions() {
  local log=$1 flags=$2 map
  shift 2
  map=$(IFS=';'; echo "$*")
  tr -d '\r' <"$log" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' | awk -v flags="$flags" -v map="$map" '
    BEGIN { n = split(map, pairs, ";"); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); page[kv[1]] = kv[2] } }
    function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    /^SCREEN [0-9]+ / { inscreen = 1; rows = 0; next }
    /^SCREEN ATTRIBUTES / { for (i = 3; i <= NF; i++) attr[i - 3] = $i; next }
    /^SCREEN END$/ {
      inscreen = 0
      title = trim(substr(row[1], 2, 78)); sub(/ *\|$/, "", title); title = trim(title)
      if (!(title in page)) next
      p = page[title]; last = ""
      for (r = 3; r <= 20 && r < rows; r++) {
        line = row[r]
        value = substr(line, 31, 1); link = substr(line, 2, 1)
        prompt = trim(substr(line, 4, link == ">" ? 51 : 26))
        if (value == "<" || value == "[" || link == ">") {
          last = (attr[r] == "78" ? "gray " : "open ") prompt; lastrow = r
          key[p, ++count[p]] = last; atbottom[p, count[p]] = r == 20; continue
        }
        # the rest of a wrapped prompt: prompt column only, right under its question
        if (last != "" && lastrow == r - 1 && prompt != "" && trim(substr(line, 30, 25)) == "" && attr[r] == attr[r - 1]) {
          key[p, count[p]] = key[p, count[p]] " " prompt; lastrow = r; atbottom[p, count[p]] = r == 20; continue
        }
        last = ""
      }
      next
    }
    inscreen && /^SCREEN\| / { row[rows++] = substr($0, 9) }
    END {
      for (t in page) {
        p = page[t]
        for (i = 1; i <= count[p]; i++) {
          k = key[p, i]
          if ((p, k) in seen) continue
          # a prompt cut by the bottom of one screen, shown whole on the next
          cut = 0
          for (j = 1; j <= count[p]; j++) if (atbottom[p, i] && index(key[p, j], k " ") == 1) cut = 1
          if (cut) continue
          seen[p, k] = 1
          print p "\t" i "\t" "PAGE " p " flags" flags ": " k
        }
      }
    }' | sort -t "$(printf '\t')" -k1,1 -s | cut -f3
}

# pages_compare <simulated> <firmware>: the firmware's list against the simulated one, line
# by line; a firmware prompt that is the start of the simulated one at a word (a wrapped
# prompt cut by the bottom of a screen) counts as the same. Prints "< line" for a simulated
# line the firmware lacks and "> line" for one the firmware has beyond it.
pages_compare() {
  { diff "$1" "$2" || true; } | awk '
    /^[0-9]/ { flush(); next }
    /^< / { old[++no] = substr($0, 3); next }
    /^> / { new[++nn] = substr($0, 3); next }
    END { flush() }
    function flush(   i) {
      if (no == nn) {
        for (i = 1; i <= no; i++)
          if (!(index(old[i], new[i] " ") == 1)) { print "< " old[i]; print "> " new[i] }
      } else {
        for (i = 1; i <= no; i++) print "< " old[i]
        for (i = 1; i <= nn; i++) print "> " new[i]
      }
      no = nn = 0
    }'
}
