# Sourced by qemu/run-tests.sh. page_questions <serial log> <flags> <set>:<title>=<page>...: from
# the screens the setup harness reported, the questions each titled form shows, in the form's
# order, as tools/page_record writes them: "PAGE <page> flags<flags>: <gray|open> <prompt>".
# A screen belongs to the form set of the SENDFORM line that follows it. Forms of one set that
# share a title name their pages with commas, in the order the key script visits them (each
# visit of the title after another form takes the next).
# A question is a row with a value ('<' or '[' at column 30) or a link ('>' at column 1);
# its prompt is columns 3 to 28, a wrapped prompt's next row joined to it; it is gray when
# the row's attribute is dark gray on light gray (78). A form seen over several screens (the
# keys page down) lists each question once, a prompt cut by a screen's bottom row as the next
# screen shows it whole (rows 18 and below are the bottom: row 19 holds the scroll mark). pages_reached takes the same arguments and prints the pages whose
# forms the screens showed, one a line, sorted.
pages_reached() { page_screens reached "$@"; }
page_questions() { page_screens questions "$@"; }
page_screens() {
  local mode=$1 log=$2 flags=$3 map clean
  shift 3
  map=$(IFS=';'; echo "$*")
  clean=$(mktemp)
  tr -d '\r' <"$log" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' >"$clean"
  awk -v mode="$mode" -v flags="$flags" -v map="$map" '
    BEGIN { n = split(map, pairs, ";"); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); pages[kv[1]] = kv[2] } }
    function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    NR == FNR { if ($1 == "SENDFORM") { setat[++sets] = FNR; setname[sets] = $2; sub(/:$/, "", setname[sets]) } next }
    { while (cur < sets && setat[cur + 1] <= FNR) cur++ }
    /^SCREEN [0-9]+ / { inscreen = 1; rows = 0; next }
    /^SCREEN ATTRIBUTES / { for (i = 3; i <= NF; i++) attr[i - 3] = $i; next }
    /^SCREEN END$/ {
      inscreen = 0
      title = trim(substr(row[1], 2, 78)); sub(/ *\|$/, "", title); title = trim(title)
      t = setname[cur + 1] ":" title
      if (t != shown) visit[t]++
      shown = t
      if (!(t in pages)) next
      nv = split(pages[t], list, ",")
      p = list[visit[t] < nv ? visit[t] : nv]; last = ""; reached[p] = 1
      for (r = 3; r <= 20 && r < rows; r++) {
        line = row[r]
        value = substr(line, 31, 1); link = substr(line, 2, 1)
        prompt = trim(substr(line, 4, link == ">" ? 51 : 26))
        if (value == "<" || value == "[" || link == ">") {
          last = (attr[r] == "78" ? "gray " : "open ") prompt; lastrow = r; lastpart = prompt; width = link == ">" ? 51 : 26
          key[p, ++count[p]] = last; atbottom[p, count[p]] = r >= 18; continue
        }
        # the rest of a wrapped prompt: prompt column only, right under its question, its
        # first word too long for the row above (else it is a row of its own: an action)
        first = prompt; sub(/ .*/, "", first)
        if (last != "" && lastrow == r - 1 && prompt != "" && trim(substr(line, 30, 25)) == "" && attr[r] == attr[r - 1] &&
            length(lastpart) + 1 + length(first) > width) {
          key[p, count[p]] = key[p, count[p]] " " prompt; lastrow = r; lastpart = prompt; atbottom[p, count[p]] = r >= 18; continue
        }
        last = ""
      }
      next
    }
    inscreen && /^SCREEN\| / { row[rows++] = substr($0, 9) }
    END {
      if (mode == "reached") {
        for (p in reached) print p
        exit
      }
      for (p in reached) {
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
    }' "$clean" "$clean" | if [ "$mode" = reached ]; then LC_ALL=C sort; else LC_ALL=C sort -t "$(printf '\t')" -k1,1 -k2,2n | cut -f3; fi
  rm -f "$clean"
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
