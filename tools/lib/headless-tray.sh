# shellcheck shell=bash
# Sourced by tools/screenshot and tools/screenshot-windows: a headless X server with
# an Xfce panel whose status tray shows every icon, both as StatusNotifierItems and
# XEmbed tray icons, and the picture of the panel with a tooltip below it.
#
# Everything it starts is private to the run and ended when the script exits: the X
# server on a free display, a session bus, the panel with a configuration of its own
# (nothing is read from or written to your home). The script adds what it starts
# itself to `started`, and keeps its files in $scratch.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

panel_height=40

# Xfce's panel is the tray host: in 4.18 its "systray" plugin is a StatusNotifierWatcher
# and host as well as an XEmbed tray. xfconf keeps the panel's settings and is started by
# the session bus on demand. dbus-bin has dbus-send, to see who is on the bus; iproute2
# brings a namespace's loopback up; imagemagick takes and crops the picture.
install_missing xvfb xfce4-panel xfconf dbus-daemon dbus-bin xdotool imagemagick iproute2 util-linux

scratch=$(mktemp -d -t wrenfold-screenshot.XXXXXX)

# Ends what this run started, newest first, so that the program leaves the tray before
# the panel, the bus and the X server go away.
clean_up() {
  end_started
  rm -rf "$scratch"
}
trap clean_up EXIT
trap 'exit 1' INT TERM HUP

# Polls a check every tenth of a second; gives up after the seconds given, saying what it awaited.
wait_for() {
  local what=$1 seconds=$2 tenth
  shift 2
  for ((tenth = 0; tenth < seconds * 10; tenth++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "screenshot: gave up waiting for $what" >&2
  return 1
}

file_has_content() { [[ -s $1 ]]; }

# The panel, the bus and the X server see this home and these XDG directories only.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache
export XDG_DATA_HOME=$scratch/home/.local/share XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# X11 only, and no accessibility bus (it would be started on demand and outlive the run).
unset WAYLAND_DISPLAY SESSION_MANAGER
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# The panel's configuration, in place before xfconf first reads it: with none the panel
# asks on first start whether to use the default one. One panel along the top of the
# screen: an empty space that takes up the width, then the status tray, which shows
# every icon (hide-new-items off, none hidden).
write_panel_configuration() {
  local directory=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  mkdir -p "$directory"
  cat >"$directory/xfce4-panel.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="$panel_height"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
      <property name="hide-new-items" type="bool" value="false"/>
      <property name="single-row" type="bool" value="true"/>
      <property name="icon-size" type="int" value="32"/>
    </property>
  </property>
</channel>
EOF
}

tray_host_is_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true'
}

# The X server, the session bus and the panel, each ready when this returns.
start_desktop_with_tray() {
  # A small screen: the picture is cropped anyway, and the tooltip stays close to the
  # icon. -displayfd lets the server pick a free display and say which once it accepts
  # clients; -br gives a plain black background, which the crop tells apart from the panel.
  Xvfb -displayfd 3 -screen 0 480x160x24 -br -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  started+=("$!")
  wait_for "the X server" 10 file_has_content "$scratch/display"
  DISPLAY=:$(<"$scratch/display")
  export DISPLAY

  # A session bus of our own on a socket file, not an abstract socket: abstract sockets
  # belong to a network namespace, and the program runs in another one.
  dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
    3>"$scratch/bus-address" 2>"$scratch/dbus.log" &
  started+=("$!")
  wait_for "the session bus" 10 file_has_content "$scratch/bus-address"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus

  write_panel_configuration
  # --disable-wm-check: there is no window manager here, and the panel would wait for one.
  xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
  started+=("$!")
  wait_for "the panel's status tray" 20 tray_host_is_up
}

# Port 113 of a new network namespace (tools/lib/common.sh says which kind), for the
# scripts that start the program there themselves: "${namespace[@]}" command..., and
# "${enter_namespace[@]}" pid command....
namespace=("${namespace_command[@]}")
enter_namespace=("${enter_namespace_command[@]}" --target)

# One query to port 113 and its reply, the way a remote server asks; fails while nothing
# listens yet. Exported: it runs in a shell inside the program's namespace.
ask_one_query() {
  local reply
  exec 3<>/dev/tcp/127.0.0.1/113 || return
  printf '6193, 23\r\n' >&3
  read -r reply <&3 || true
  exec 3<&-
  echo "  wrenfold answered: ${reply%$'\r'}"
}
export -f ask_one_query

# The tray is the last thing on the panel, at its right end, and holds the program's
# icon alone: resting the pointer on it brings up the tooltip. The check given tells
# when the tooltip is shown; the last pause lets it be drawn once it is mapped.
hover_tray_icon() {
  local panel_width
  panel_width=$(xdotool getdisplaygeometry | cut -d' ' -f1)
  xdotool mousemove $((panel_width - panel_height / 2 - 2)) $((panel_height / 2))
  wait_for "the tooltip" 5 "$@" || echo "screenshot: taking the picture without the tooltip" >&2
  sleep 0.3
}

# The picture: the whole screen, then everything joined to the black background made
# transparent (a flood fill from a black border added for the purpose, so black text in
# the tooltip stays), then trimmed to what is left: the panel and the tooltip below it.
# Without time stamps and other metadata, an unchanged picture is an unchanged file.
# `command -p` takes ImageMagick's convert from the system's own directories.
take_picture() {
  local output=$1
  mkdir -p "$(dirname "$output")"
  import -window root "$scratch/screen.png"
  command -p convert "$scratch/screen.png" -alpha set -bordercolor black -border 1 \
    -fill none -draw 'color 0,0 floodfill' -trim +repage -strip "$output"
  echo "Wrote $output"
}
