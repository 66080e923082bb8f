#!/usr/bin/env bash
# Runs a command with a session bus of its own (dbus-run-session on a private dbus-daemon), so
# that the automation tests never meet the user's bus. The bus starts programs from the
# service files in $VELMO_TEST_HOME/share/dbus-1/services, where the program writes its own
# when VELMO_HOME is that folder; VELMO_TEST_HOME is made for the run and removed after.
#   with_bus.sh COMMAND [ARGS...]
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
services="$home/share/dbus-1/services"
mkdir -p "$services"
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work</listen>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export VELMO_TEST_HOME="$home"
dbus-run-session --config-file="$work/session.conf" -- "$@"
