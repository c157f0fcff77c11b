#!/usr/bin/env bash
# Collects every translatable text of the forms and the code into qVorex_ja_JP.ts.
#   resources/update-catalogue.sh          update the .ts in place, then list the texts still to translate
#   resources/update-catalogue.sh --check  leave the .ts alone; fail when the sources hold a text that the
#                                          .ts lacks or has not translated
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="${LUPDATE:-/usr/lib/qt5/bin/lupdate}"
ts="$root/resources/qVorex_ja_JP.ts"
dirs=(app bus detector viewer analysis imagefile)

target="$ts"
if [ "${1:-}" = "--check" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  cp "$ts" "$tmp/qVorex_ja_JP.ts"
  target="$tmp/qVorex_ja_JP.ts"
fi

cd "$root"
"$lupdate" -silent "${dirs[@]}" -ts "$target" -no-obsolete -locations none

# Untranslated texts: an unfinished mark, or an empty translation.
todo="$(python3 - "$target" <<'PY'
import sys, xml.etree.ElementTree as ET
for ctx in ET.parse(sys.argv[1]).getroot().iter('context'):
    name = ctx.findtext('name')
    for m in ctx.iter('message'):
        t = m.find('translation')
        if t.get('type') in ('unfinished', 'vanished', 'obsolete') or not (t.text or ''):
            print('%s: %r' % (name, m.findtext('source')))
PY
)"
if [ -n "$todo" ]; then
  echo "Texts without a Japanese translation in resources/qVorex_ja_JP.ts:"
  echo "$todo"
  exit 1
fi
echo "Catalogue complete."
