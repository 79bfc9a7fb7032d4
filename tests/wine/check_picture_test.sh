#!/usr/bin/env bash
# check_picture.sh against pictures of the dialog at 192 DPI: one as the
# screen showed it; one of its X window alone, taken while the About box's
# X window lay over its top-left corner, which such a picture shows black
# (over the caption's text and the log's first line); and pictures made from
# the good one with a fault drawn in. Each case gives the exit code and the words of the reason expected.
# Usage: check_picture_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pictures=$here/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

good=$pictures/dialog_192dpi.png
# A black box over the caption's text, narrower than a third of it.
convert "$good" -fill black -draw 'rectangle 600,0 760,40' "$work/caption_partly_black.png"
# The log's first line as a log not yet drawn shows it.
convert "$good" -fill white -draw 'rectangle 37,64 854,94' "$work/log_line_blank.png"
convert -size 1046x391 xc:gray50 "$work/grey.png"

# Where the dialog's texts are at 192 DPI (window_picture.cpp gives them).
dialog="size=1046x391 caption=966x25+40+9 button-1=147x26+365+333
  edit-1000-first-line=818x31+37+64 button-1005=130x26+564+333"
failures=0
# picture | exit code | words of the reason | regions
while IFS='|' read -r picture want words regions; do
  [ -n "$picture" ] || continue
  [ "$regions" = dialog ] && regions=$dialog
  # shellcheck disable=SC2086
  reason=$(sh "$here/check_picture.sh" "$picture" $regions 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || [[ "$reason" != *"$words"* ]]; then
    echo "FAIL ${picture##*/} $regions: exit $got, want $want with \"$words\"; said: $reason"
    failures=$((failures + 1))
  else
    echo "ok   ${picture##*/}: exit $got${reason:+: $reason}"
  fi
done <<CASES
$good|0||dialog
$pictures/dialog_192dpi_covered.png|1|the caption at 966x25+40+9 is 79% black|dialog
$pictures/dialog_192dpi_covered.png|1|the edit-1000-first-line at 818x31+37+64 is 94% black|button-1=147x26+365+333 edit-1000-first-line=818x31+37+64
$work/caption_partly_black.png|1|the caption at 966x25+40+9 is black across 50 pixels|dialog
$work/log_line_blank.png|1|the edit-1000-first-line at 818x31+37+64 shows no text|dialog
$work/grey.png|1|one colour covers 100%|dialog
$good|1|the picture is 1046x391, the window 812x211|size=812x211
$good|1|the button-1 at 147x26+965+333 is not inside the 1046x391 picture|button-1=147x26+965+333
$good|2|region button-1=147x26+365 is not NAME=WxH+X+Y|button-1=147x26+365
CASES
[ "$failures" -eq 0 ]
