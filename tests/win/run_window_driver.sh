#!/bin/sh
# Runs the window driver under Wine and turns its screenshots into PNG files.
# Skipped (77) without a display: scripts/test-windows-window starts one.
#   run_window_driver.sh WINE-RUN DRIVER PROGRAM SCREENSHOT-FOLDER
set -u
if [ -z "${DISPLAY:-}" ]; then
    echo "no display: the window test needs one (scripts/test-windows-window)"
    exit 77
fi
wine_run=$1 driver=$2 program=$3 shots=$4
mkdir -p "$shots"
rm -f "$shots"/*.bmp "$shots"/*.png
# The driver asks for pointer moves through a file: Wine lets no Windows
# program move the X pointer so that another program's window sees it.
helper=
if command -v xdotool >/dev/null; then
    (
        while :; do
            if [ -f "$shots/pointer" ]; then
                read -r x y <"$shots/pointer"
                xdotool mousemove "$x" "$y"
                rm -f "$shots/pointer"
            fi
            sleep 0.05
        done
    ) &
    helper=$!
fi
"$wine_run" "$driver" "$program" "$shots"
status=$?
[ -n "$helper" ] && kill "$helper"
if command -v convert >/dev/null; then
    for picture in "$shots"/*.bmp; do
        [ -e "$picture" ] || continue
        convert "$picture" "${picture%.bmp}.png" && rm -f "$picture"
    done
fi
exit $status
