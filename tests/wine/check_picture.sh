#!/bin/sh
# check_picture.sh FILE [size=WxH] [NAME=WxH+X+Y ...]: whether a picture of a
# window shows the window, with what must be in it where it must be.
#
# The whole picture: not too small and not mostly one colour (the bare
# desktop, or a window not yet drawn). With size=WxH, exactly the window's
# size (another window of the same title would have another). Each NAME
# region is a strip of the window that carries text (the caption's text, a
# line of the log, a button's face): inside the picture, not mostly black,
# with no black stretch longer than twice the strip's height (text strokes
# are short; a window not yet painted is black across, and so is the X
# server's picture of a window where another lies over it), and with the
# sharp edges that drawn text has.
# Exits 1 with the reason on stderr when the picture fails, 0 when it
# passes, 2 when a region is written wrong.
file=$1
shift
size=$(identify -format '%w %h' "$file" 2>/dev/null) || { echo "$file: not a picture" >&2; exit 1; }
read -r width height <<SIZE
$size
SIZE
if [ "$width" -lt 60 ] || [ "$height" -lt 40 ]; then
  echo "$file: ${width}x$height is too small for a window" >&2
  exit 1
fi

# The most frequent colour's share of the picture.
top=$(convert "$file" -format %c histogram:info:- | sed -E 's/^ *([0-9]+):.*/\1/' | sort -rn | head -n 1)
if [ $((top * 100)) -ge $((width * height * 97)) ]; then
  echo "$file: one colour covers $((top * 100 / (width * height)))% of the picture" >&2
  exit 1
fi

for region in "$@"; do
  name=${region%%=*}
  geometry=${region#*=}
  if [ "$name" = size ]; then
    if [ "$geometry" != "${width}x$height" ]; then
      echo "$file: the picture is ${width}x$height, the window $geometry" >&2
      exit 1
    fi
    continue
  fi
  if ! printf '%s\n' "$geometry" | grep -Eq '^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$'; then
    echo "check_picture: region $region is not NAME=WxH+X+Y" >&2
    exit 2
  fi
  IFS='x+' read -r w h x y <<GEOMETRY
$geometry
GEOMETRY
  if [ "$w" -lt 4 ] || [ "$h" -lt 4 ]; then
    echo "check_picture: region $region is too small to show text" >&2
    exit 2
  fi
  if [ $((x + w)) -gt "$width" ] || [ $((y + h)) -gt "$height" ]; then
    echo "$file: the $name at $geometry is not inside the ${width}x$height picture" >&2
    exit 1
  fi

  # Black as Wine leaves a window it has not painted, and as text is drawn.
  black=$(convert "$file" -crop "$geometry" +repage -colorspace Gray -threshold 10% \
    -format '%[fx:int(100*(1-mean))]' info:)
  if [ "$black" -ge 35 ]; then
    echo "$file: the $name at $geometry is $black% black" >&2
    exit 1
  fi
  run=$((2 * h))
  [ "$run" -ge 16 ] || run=16
  if [ "$run" -le "$w" ]; then
    stretch=$(convert "$file" -crop "$geometry" +repage -colorspace Gray -threshold 10% -negate \
      -morphology Erode "Rectangle:${run}x1" -format '%[fx:maxima>0]' info:)
    if [ "$stretch" -ne 0 ]; then
      echo "$file: the $name at $geometry is black across $run pixels or more" >&2
      exit 1
    fi
  fi
  # Tenths of a percent of the strip's pixels that differ from their left
  # neighbour by a quarter of the grey scale or more.
  edges=$(convert "$file" -crop "$geometry" +repage -colorspace Gray \
    \( +clone -roll +1+0 \) -compose difference -composite \
    -crop "$((w - 1))x$h+1+0" +repage -threshold 25% -format '%[fx:int(1000*mean)]' info:)
  if [ "$edges" -lt 10 ]; then
    echo "$file: the $name at $geometry shows no text (edges at $edges per mille of its pixels)" >&2
    exit 1
  fi
done
exit 0
