#!/usr/bin/env bash
# Makes docs/session.png, the picture of a real session that the README shows: the real jex
# installs the demonstration archive in a tmux pane (the listing, the answer Y, the files written,
# the closing notice), and the pane's screen, captured as text, is drawn in a monospace font by
# ImageMagick. Run it again whenever the installer's output changes.
#   scripts/screenshot.sh            writes docs/session.png
#   scripts/screenshot.sh OUT.png    writes OUT.png instead
# Needs the Debian packages tmux, imagemagick and fonts-dejavu-core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/session.png}
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
columns=80  # a console of 80 columns: the closing notice and every listing line fit
rows=26

for tool in tmux convert; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
[ -f "$font" ] || { echo "screenshot.sh: $font is missing (fonts-dejavu-core)" >&2; exit 1; }

if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
fi
cmake --build "$root/build" -j "$jobs" --target jex >/dev/null

# A fresh drive C holding the archive, and a tmux server of our own for the session.
work=$(mktemp -d "${TMPDIR:-/tmp}/jex-screenshot.XXXXXX")
socket="jex-screenshot-$$"
pane() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  pane kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/demo/DEMO.JEX" "$work/DEMO.JEX"

pane new-session -d -s session -x "$columns" -y "$rows" -c "$work" \
  env -i HOME="$work" PATH="$root/build:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 \
  'PS1=$ ' JEX_DRIVE_C="$work" /bin/sh

# Waits until the screen shows the text (a fixed string), for 15 seconds at most.
wait_for() {
  for _ in $(seq 1500); do
    if pane capture-pane -p -t session | grep -qF -- "$1"; then return 0; fi
    sleep 0.01
  done
  echo "screenshot.sh: the screen never showed '$1':" >&2
  pane capture-pane -p -t session >&2
  exit 1
}

wait_for '$'
pane send-keys -t session -l 'jex DEMO'
pane send-keys -t session Enter
wait_for 'directory (Y/N)?'
pane send-keys -t session y
wait_for 'JEX has finished.'
# The shell's prompt is back once the last line is a bare "$".
for _ in $(seq 1500); do
  [ "$(pane capture-pane -p -t session | sed '/^$/d' | tail -n 1)" = '$' ] && break
  sleep 0.01
done

# The screen as text, trailing blank rows dropped. ImageMagick reads "%" and "\" in a label
# as escapes, so they are doubled to stand for themselves.
screen=$(pane capture-pane -p -t session)
text=${screen//\\/\\\\}
text=${text//%/%%}
convert -background '#1d1f21' -fill '#e0e0e0' -font "$font" -pointsize 15 \
  label:"$text" -bordercolor "#1d1f21" -border 18 -depth 8 -strip "$out"
echo "wrote $out"
