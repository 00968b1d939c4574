#!/usr/bin/env bash
# The translators' round trip of every language of the setup strings: export to PO,
# msgfmt --check, import back, the same bytes. Then imports that must be refused, each
# with a message naming the entry, the string file left as it was.
# Usage: po_round_trip_test.sh FORMSPO FORMS_DIR WORK_DIR
set -euo pipefail
formspo=$1 forms=$2 work=$3
command -v msgfmt >/dev/null || { echo "msgfmt not found (Debian's gettext; scripts/install-deps.sh installs it)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/forms/strings"
cp "$forms"/*.forms "$forms"/*.inc "$work/forms/"
cp "$forms"/strings/*.strings "$work/forms/strings/"
tree=$work/forms
failed=0
fail() { echo "FAILED: $*"; failed=1; }

echo "round trip"
for lang in da-DA de-DE es-ES fi-FI fr-FR it-IT ja-JA nl-BE no-NO pt-PT sv-SV zh-CN zh-TW ru-RU; do
  po=$work/$lang.po
  "$formspo" export "$tree" "$lang" "$po" >/dev/null
  if ! msgfmt --check -o /dev/null "$po" 2>"$work/msgfmt.txt" || [ -s "$work/msgfmt.txt" ]; then
    fail "$lang: msgfmt --check: $(cat "$work/msgfmt.txt")"
  fi
  "$formspo" import "$tree" "$lang" "$po" >"$work/out.txt" || fail "$lang: import refused: $(cat "$work/out.txt")"
  if cmp -s "$forms/strings/$lang.strings" "$tree/strings/$lang.strings"; then same="byte-identical"; else same="DIFFERS"; fail "$lang: import changed the file"; fi
  echo "  $lang: $(grep -c '^msgctxt' "$po") entries; msgfmt --check ok; imported: $same"
done

# PO edits: python3 for exact, entry-level changes.
edit() {  # edit LANG OUT PYTHON-STATEMENTS (on the PO text s)
  python3 -c "import sys, re; s = open(sys.argv[1], encoding='utf-8').read()
$3
open(sys.argv[2], 'w', encoding='utf-8').write(s)" "$work/$1.po" "$2"
}

# As a PO tool saves it (long texts wrapped over continuation lines), the same bytes.
echo "rewrapped by msgcat"
for lang in ja-JA ru-RU; do
  msgcat "$work/$lang.po" -o "$work/msgcat.po"
  "$formspo" import "$tree" "$lang" "$work/msgcat.po" >"$work/out.txt" || fail "$lang: msgcat's file refused: $(cat "$work/out.txt")"
  cmp -s "$forms/strings/$lang.strings" "$tree/strings/$lang.strings" || fail "$lang: msgcat's file changed the strings"
  echo "  $lang: $(grep -c '^"' "$work/msgcat.po") continuation lines; imported: byte-identical"
done

# A translator's change comes in as that one line, quotes escaped; the unedited export
# then restores the file byte for byte.
echo "an edited translation and back"
edit ja-JA "$work/edited.po" \
  's = re.sub(r"(msgctxt \"STR_BOOT_OPTIONS\"\nmsgid [^\n]*\nmsgstr \")[^\"]*\"", lambda m: m.group(1) + "起動 \\\"オプション\\\" \\\\ 一覧\"", s)'
"$formspo" import "$tree" ja-JA "$work/edited.po" >"$work/out.txt" || fail "edited import refused: $(cat "$work/out.txt")"
changed=$(diff "$forms/strings/ja-JA.strings" "$tree/strings/ja-JA.strings" | grep '^[<>]' || true)
want='< 13 STR_BOOT_OPTIONS "起動オプション"
> 13 STR_BOOT_OPTIONS "起動 \"オプション\" \\ 一覧"'
[ "$changed" = "$want" ] || fail "edited import: the file changed otherwise: $changed"
echo "$changed" | sed 's/^/    /'
"$formspo" import "$tree" ja-JA "$work/ja-JA.po" >/dev/null || fail "import of the unedited export refused"
cmp -s "$forms/strings/ja-JA.strings" "$tree/strings/ja-JA.strings" && echo "    the unedited export restores ja-JA.strings byte-identical" ||
  fail "the unedited export did not restore ja-JA.strings"
refuse() {  # refuse NAME LANG EXPECTED-TEXT EDIT
  local name=$1 lang=$2 want=$3 po=$work/refused.po
  edit "$lang" "$po" "$4"
  if cmp -s "$po" "$work/$lang.po"; then fail "$name: the edit changed nothing"; return; fi
  if "$formspo" import "$tree" "$lang" "$po" >"$work/out.txt" 2>&1; then
    fail "$name: import accepted"
  elif ! grep -qF -- "$want" "$work/out.txt"; then
    fail "$name: no message naming '$want': $(cat "$work/out.txt")"
  fi
  cmp -s "$forms/strings/$lang.strings" "$tree/strings/$lang.strings" || fail "$name: $lang.strings was changed"
  [ -e "$tree/strings/$lang.strings.new" ] && fail "$name: a temporary file was left"
  echo "  $name ($lang):"
  sed "s|$work/||g; s|^|    |" "$work/out.txt"
}

echo "refused imports (the string file is left as it was each time)"
refuse "changed msgid" de-DE "STR_BOOT_OPTIONS (ID 13): msgid" \
  's = s.replace("msgctxt \"STR_BOOT_OPTIONS\"\nmsgid \"Boot Options\"", "msgctxt \"STR_BOOT_OPTIONS\"\nmsgid \"Boot options\"")'
refuse "missing entry" fr-FR "STR_BOOT_OPTIONS (ID 13) is missing" \
  's = re.sub(r"\n#\. ID 13;[^\n]*\nmsgctxt \"STR_BOOT_OPTIONS\"\n[^\n]*\n[^\n]*\n", "\n", s)'
refuse "extra entry (a string kept in English)" it-IT "extra entry STR_LANG_OPTION_ENGLISH" \
  's += "\nmsgctxt \"STR_LANG_OPTION_ENGLISH\"\nmsgid \"English\"\nmsgstr \"Inglese\"\n"'
refuse "extra entry (no such string)" es-ES "extra entry STR_NOT_A_STRING" \
  's += "\nmsgctxt \"STR_NOT_A_STRING\"\nmsgid \"Nothing\"\nmsgstr \"Nada\"\n"'
refuse "prompt too wide" nl-BE "STR_SECURE_BOOT_CONFIGURATION (ID 15): 51 columns wide, at most 50 columns" \
  's = re.sub(r"(msgctxt \"STR_SECURE_BOOT_CONFIGURATION\"\nmsgid [^\n]*\nmsgstr \")[^\"]*\"", lambda m: m.group(1) + "Secure Boot-configuratie " * 2 + "b\"", s)'
refuse "CJK counts two" ja-JA "STR_SECURE_BOOT_CONFIGURATION (ID 15): 52 columns wide, at most 50 columns" \
  's = re.sub(r"(msgctxt \"STR_SECURE_BOOT_CONFIGURATION\"\nmsgid [^\n]*\nmsgstr \")[^\"]*\"", lambda m: m.group(1) + "起動" * 13 + "\"", s)'
refuse "broken placeholder" ru-RU "STR_IN_SLEEP_OFF_IF_BATTERY_BELOW (ID 294): placeholders %d where en-US has none" \
  's = re.sub(r"(msgctxt \"STR_IN_SLEEP_OFF_IF_BATTERY_BELOW\"\nmsgid [^\n]*\nmsgstr \"[^\"]*)\(%\)", r"\1(%d)", s)'

[ $failed = 0 ] && echo "po round trip: all languages byte-identical, every bad import refused"
exit $failed
