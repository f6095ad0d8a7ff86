# Sourced by the scripts that run the Windows build under Wine: a fresh Wine
# prefix and a home folder of its own in a temporary folder, so that nothing
# of the real home is touched (Wine links the prefix's Documents and Desktop
# to the home folder and puts menu entries there), and, on exit, the end of
# the prefix's Wine processes and of the folder.
#
# After sourcing: $wine is the launcher, $wine_work the temporary folder, and
# the programs listed in $wine_stop_on_exit (process ids) are killed first.
wine=/usr/lib/wine/wine64
wine_work=$(mktemp -d)
wine_stop_on_exit=()
mkdir -p "$wine_work/home"
export HOME=$wine_work/home XDG_CONFIG_HOME=$wine_work/home/.config XDG_DATA_HOME=$wine_work/home/.local/share
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$wine_work/prefix

wine_cleanup() {
  local program
  for program in "${wine_stop_on_exit[@]}"; do kill "$program" 2>/dev/null; done
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w 2>/dev/null
  wait 2>/dev/null
  rm -rf "$wine_work"
}
trap wine_cleanup EXIT
