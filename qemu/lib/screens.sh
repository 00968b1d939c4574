# Sourced by qemu/run-tests.sh. keep_screens <serial log> <prefix>: every screen the setup
# harness reported ("SCREEN <n> <why>", rows behind "SCREEN| ", "SCREEN END") becomes the
# file <prefix>-screen<n>.txt, its first line the reason it was taken.
keep_screens() {
  tr -d '\r' <"$1" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' | awk -v prefix="$2" '
    /^SCREEN [0-9]+ / { file = prefix "-screen" $2 ".txt"; print > file; next }
    /^SCREEN END$/ { if (file != "") close(file); file = ""; next }
    /^SCREEN\| / { if (file != "") print substr($0, 9) > file }'
}
