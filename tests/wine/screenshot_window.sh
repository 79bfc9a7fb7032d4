#!/bin/sh
# screenshot_window.sh TITLE FILE STATUS [REGION...]: saves the picture of
# the window with that title as the screen shows it, and checks it with
# check_picture.sh against the REGIONs (size=WxH, NAME=WxH+X+Y: what must be
# where in the window). Wine's top-level windows are X windows inside its
# desktop's window, where ImageMagick's own lookup by name does not reach:
# the window is found by xwininfo, and its place cut out of ImageMagick's
# picture of the whole screen, which puts each window's own contents
# together as they are stacked. (The X server's picture of one window, or of
# the root as xwd takes it, is black wherever Wine's dialog boxes and menus
# lie: the About box over the dialog's corner was seen so.) A picture that the check
# refuses (the window not yet drawn in full, or another window over it) is
# taken again, up to 8 times in 4 s.
#
# Exits 0 with FILE saved; 1 when no window has that title; 2 when the
# picture stayed wrong: then FILE is not left, the last picture is kept as
# NAME.rejected.png beside it, for a person to look at, with the reason in
# NAME.rejected.txt. Wine starts a Unix program with no process handle that
# a Windows program could wait on, so the exit code is also written to
# STATUS, as the last thing this script does.
title=$1
file=$2
status=$3
shift 3
trap 'echo "$?" >"$status.part" && mv -f "$status.part" "$status"' EXIT
here=$(dirname "$0")
rejected=${file%.png}.rejected
mkdir -p "$(dirname "$file")" || exit 1
# A picture from an earlier run must not pass for this one's.
rm -f "$file" "$rejected.png" "$rejected.txt"

# The viewable X windows with a title stacked above window $1 that overlap
# it, one "ID WxH+X+Y NAME" a line: other top-level windows, which hide part
# of it (Wine places a dialog box's X window at the desktop's origin, over
# its owner, whatever its Windows rectangle says). A menu that the window
# opened has no title, and belongs in its picture. xwininfo lists a
# window's children from the top down.
windows_above() {
  parent=$(xwininfo -children -id "$1" 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-fA-F]*\).*/\1/p')
  [ -n "$parent" ] || return 0
  xwininfo -children -id "$parent" 2>/dev/null | awk -v own="$1" '
    $1 !~ /^0x/ || NF < 3 || $2 == "(has" { next }
    { split($(NF - 1), g, /[x+]/) }
    $1 == own {
      for (i = 1; i <= n; i++)
        if (x[i] < g[3] + g[1] && g[3] < x[i] + w[i] && y[i] < g[4] + g[2] && g[4] < y[i] + h[i])
          print id[i], w[i] "x" h[i] "+" x[i] "+" y[i]
      exit
    }
    { n++; id[n] = $1; w[n] = g[1]; h[n] = g[2]; x[n] = g[3]; y[n] = g[4] }' |
    while read -r other geometry; do
      about=$(xwininfo -id "$other" 2>/dev/null)
      case $about in
        *"Map State: IsViewable"*)
          echo "$other $geometry $(printf '%s\n' "$about" | sed -n 's/^xwininfo: Window id: 0x[0-9a-fA-F]* //p')"
          ;;
      esac
    done
}

why=""
for attempt in 1 2 3 4 5 6 7 8; do
  info=$(xwininfo -name "$title" 2>/dev/null)
  id=$(printf '%s\n' "$info" | sed -n 's/.*Window id: \(0x[0-9a-fA-F]*\).*/\1/p')
  place=$(printf '%s\n' "$info" | awk '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF }
    END { if (w) printf "%dx%d%+d%+d\n", w, h, x, y }')
  if [ -z "$place" ] || ! import -silent -window root -crop "$place" +repage "png:$file.new"; then
    # Gone after a picture was refused: that picture is the one to show.
    [ -n "$why" ] && { why="$why; then the window went away"; break; }
    rm -f "$file.new"
    exit 1
  fi
  mv -f "$file.new" "$file"
  above=$(windows_above "$id" | head -n 1)
  if [ -n "$above" ]; then
    read -r other geometry name <<ABOVE
$above
ABOVE
    why="$file: X window $other $name lies over it at $geometry"
  else
    why=$(sh "$here/check_picture.sh" "$file" "$@" 2>&1) && exit 0
  fi
  sleep 0.5
done
rm -f "$file.new"
mv "$file" "$rejected.png"
echo "screenshot_window: the picture of \"$title\" stayed wrong after $attempt tries: $why" | tee "$rejected.txt" >&2
exit 2
