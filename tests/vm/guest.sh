#!/bin/bash
# The scenarios of scripts/vm-test, in the guest. The guest's agent runs this
# from the host's share (/mnt/host) at boot. It asks the host over the
# virtio-serial port "ctl" (one line each way) for the clock, for plugging
# and pulling the USB adapter and for a unit with other options; it writes
# what it saw to out/results as "KEY VALUE" lines, the files it saved beside
# them and the journal to out/journal. The host makes the checks. Every wait
# is bounded; whatever happens, the guest powers off at the end.
set -u
share=/mnt/host
out=$share/out
svc=keytimer@crossam2.service
trap 'journalctl --rotate >/dev/null 2>&1; mkdir -p "$out/journal"; cp -r /var/log/journal/. "$out/journal/"; systemctl poweroff' EXIT

# A job in the background writes its results to a file of its own (RES).
res() { printf '%s %s\n' "$1" "$2" >>"${RES:-$out/results}"; }
log() { printf '%s %s\n' "${EPOCHREALTIME}" "$*" >>"$out/guest.log"; }
us() { local t=${1/./}; echo $((10#$t)); }

# The control port; its udev link can come late.
port=
for _ in $(seq 300); do
  if [ -e /dev/virtio-ports/ctl ]; then
    port=/dev/virtio-ports/ctl
    break
  fi
  for n in /sys/class/virtio-ports/*/name; do
    if [ -r "$n" ] && [ "$(cat "$n")" = ctl ]; then
      port=/dev/$(basename "$(dirname "$n")")
      break 2
    fi
  done
  sleep 0.1
done
[ -n "$port" ] || exit 1
exec 3<>"$port"

# One request, the answer in R (no subshell: the clock is read around it).
# A job in the background shares the port: each request and its answer hold
# a lock.
exec 9>>/run/vm-req.lock
req() {
  flock -w 60 9
  printf '%s\n' "$*" >&3
  R=
  IFS= read -r -t 30 R <&3 || R="error: no answer to $*"
  flock -u 9
  log "req $* -> $R"
}
req hello

# The clock, from the host's, in one process (perl-base is essential) so
# that no program start comes between reading the time and setting it: of
# eight requests the one answered fastest gives the offset, the host's answer
# against the request's midpoint; the clock is set, and measured again.
# The timer waits for a synchronised clock before its first firing.
clock=$(timeout 30 perl -e '
  use strict;
  sub now { my $tv = pack("qq", 0, 0); syscall(96, $tv, 0) == 0 or die "gettimeofday: $!";
            my ($s, $u) = unpack("qq", $tv); return $s * 1000000 + $u; }
  sub set { my $t = shift; syscall(164, pack("qq", int($t / 1000000), $t % 1000000), 0) == 0
            or die "settimeofday: $!"; }
  open(my $p, "+<&=", 3) or die "port: $!";
  select((select($p), $| = 1)[0]);
  sub measure {
    my ($best, $off);
    for (1 .. 8) {
      my $g0 = now(); print $p "time\n"; my $h = <$p>; my $g1 = now();
      defined $h or die "no answer";
      if (!defined $best || $g1 - $g0 < $best) { $best = $g1 - $g0; $off = int($h / 1000) - int(($g0 + $g1) / 2); }
    }
    return ($off, $best);
  }
  my ($off, $rtt) = measure();
  for (1 .. 3) { last if abs($off) < 1000; set(now() + $off); ($off, $rtt) = measure(); }
  # Then the clock is synchronised, as a time service leaves it: adjtimex
  # (struct timex, 208 bytes) with STA_UNSYNC cleared and a small error.
  my $tx = pack("L x4 q4 l x4 q3 q2 q3 l x4 q5 l x44", 0x1c, 0, 0, 1000, 1000, 0,
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  syscall(159, $tx) >= 0 or die "adjtimex: $!";
  my $ro = pack("L x204", 0);
  syscall(159, $ro) >= 0 or die "adjtimex: $!";
  my @f = unpack("L x4 q4 l", $ro);
  print "$off $rtt $f[5]\n";' 2>&1)
log "clock: $clock"
offset=${clock%% *}
[[ $offset =~ ^-?[0-9]+$ ]] || offset=999999999
res clock_offset_ms "$(printf '%s%d.%03d' "${offset//[0-9]/}" $((${offset#-} / 1000)) $((${offset#-} % 1000)))"
read -r _ rtt status <<<"$clock"
[[ $rtt =~ ^[0-9]+$ ]] && res clock_rtt_ms "$(printf '%d.%03d' $((rtt / 1000)) $((rtt % 1000)))"
res clock_status "$status"

# Waits up to $2 seconds for the service to be in one of the states $1
# (a|b); leaves the state in S and the seconds taken in W.
wait_state() {
  local start=$EPOCHREALTIME end
  end=$(($(us "$start") + $2 * 1000000))
  while :; do
    S=$(systemctl is-active "$svc")
    [[ $S =~ ^($1)$ ]] && break
    [ "$(us "$EPOCHREALTIME")" -lt $end ] || break
    sleep 0.1
  done
  local d=$(($(us "$EPOCHREALTIME") - $(us "$start")))
  W=$(printf '%d.%02d' $((d / 1000000)) $((d % 1000000 / 10000)))
}
sleep_until() { # epoch seconds
  local d=$(($1 * 1000000 - $(us "$EPOCHREALTIME")))
  [ $d -gt 0 ] && sleep "$(printf '%d.%06d' $((d / 1000000)) $((d % 1000000)))"
}
# A dated schedule line firing CODE at epoch second T (the schedule is JST).
line_at() { # T CODE COMMENT
  printf '0000000\\%s\\%s\\0\\%s\\1\\\r\n' "$(date -u -d "@$(($1 + 32400))" '+%Y\%m\%d\%H\%M\%S')" "$2" "$3"
}


# Steps the clock by $1 microseconds at once (settimeofday), as a time
# service does when it finds the clock far off.
step_clock() { # US
  perl -e '
    my $tv = pack("qq", 0, 0); syscall(96, $tv, 0) == 0 or die "gettimeofday: $!";
    my ($s, $u) = unpack("qq", $tv); my $t = $s * 1000000 + $u + $ARGV[0];
    syscall(164, pack("qq", int($t / 1000000), $t % 1000000), 0) == 0 or die "settimeofday: $!";' -- "$1"
}

# ---- steps of the clock while a timer waits, on the second adapter (its
# service stopped, a timer run by hand): 2 s after the start the clock is set
# 4 s forward, so that the first entry, 8 s ahead, is due 2 s later; after it
# fired, 6 s back, so that its second comes round again and the second entry
# is due 8 s later. Each must fire once, on its second by the clock as set
# (the unit's log, on the host's clock, shows when). The clock is left 2 s
# behind the host's: nothing after this looks at it.
clock_steps() { # UNIT
  local u=keytimer@crossam2-b.service dat=/run/step.dat g0 job
  systemctl stop "$u"
  g0=${EPOCHREALTIME%.*}
  g0=$((g0 + 1))
  {
    line_at $((g0 + 8)) 20 "before the step back"
    line_at $((g0 + 14)) 5 "after the step back"
  } >"$dat"
  res step_unit "$1"
  res step_start_us "$(us "$EPOCHREALTIME")"
  res step_a_at $((g0 + 8))
  res step_a_code 20
  res step_b_at $((g0 + 14))
  res step_b_code 5
  res step_forward_us 4000000
  res step_back_us 6000000
  timeout 40 keytimer -tty /dev/crossam2/b -file "$dat" -dic /etc/keytimer/crossam2-b/c2.dic \
    >"$out/step.run.txt" 2>&1 &
  job=$!
  sleep_until $((g0 + 2))
  step_clock 4000000 && res step_forward_done yes
  log "clock stepped 4 s forward"
  sleep_until $((g0 + 8 + 1))
  step_clock -6000000 && res step_back_done yes
  log "clock stepped 6 s back"
  wait "$job"
  res step_rc $?
}

# ---- the purge, last: an instance enabled (its link in the device's
# wants), the state the timers made; after dpkg --purge neither is left,
# nor the link /var/lib/keytimer, and the admin's files in /etc/keytimer
# stay.
purge() {
  systemctl enable keytimer@ttyS1.service >/dev/null 2>&1
  local link=/etc/systemd/system/dev-ttyS1.device.wants/keytimer@ttyS1.service
  [ -L "$link" ] && res purge_link_before yes
  res purge_state_before "$(cd /var/lib/private/keytimer 2>/dev/null && ls -A | tr '\n' ' ' | sed 's/ $//')"
  res purge_varlib_before "$(stat -c %F /var/lib/keytimer 2>/dev/null)"
  timeout 60 dpkg --purge keytimer >"$out/purge.txt" 2>&1
  res purge_rc $?
  [ -L "$link" ] || [ -e "$link" ] || res purge_link_gone yes
  res purge_state_after "$(ls -A /var/lib/private/keytimer 2>&1 | tr '\n' ' ' | sed 's/ $//')"
  [ -e /var/lib/keytimer ] || [ -L /var/lib/keytimer ] || res purge_varlib_gone yes
  res purge_conf_after "$(cd /etc/keytimer 2>/dev/null && ls -A | tr '\n' ' ' | sed 's/ $//')"
  res purge_active "$(systemctl list-units --no-legend --plain 'keytimer@*' 2>/dev/null | wc -l)"
}

# ---- phase 2, the boot after the power cut: udev started both instances
# with their adapters, and each timer, once the clock was set, caught up
# the entry it missed. Waits (30 s at most) for both firings in the journal.
if [ -e "$out/phase2" ]; then
  rm -f "$out/phase2"
  res cut_boot_clock_ms "$(printf '%s%d.%03d' "${offset//[0-9]/}" $((${offset#-} / 1000)) $((${offset#-} % 1000)))"
  for i in a b; do
    u=keytimer@crossam2-$i.service
    code=$(sed -n "s/^cut_${i}_missed_code //p" "$out/results")
    for _ in $(seq 100); do
      journalctl -u "$u" -b -o cat 2>/dev/null | grep -q " $code [^ ]* fired [0-9]* seconds\? late" && break
      sleep 0.3
    done
  done
  sleep 1
  for i in a b; do
    u=keytimer@crossam2-$i.service
    journalctl -u "$u" -b -o cat >"$out/journal-cut-$i.txt" 2>&1
    res "cut_${i}_late_line" "$(grep -m1 'fired .* late' "$out/journal-cut-$i.txt")"
    res "cut_${i}_started" "$(grep -c "^Started keytimer@crossam2-$i" "$out/journal-cut-$i.txt")"
    res "cut_${i}_after_active" "$(systemctl is-active "$u")"
    cp "/var/lib/keytimer/crossam2-$i.state" "$out/cut-$i.state" 2>/dev/null
  done
  res cut_boots "$(journalctl --list-boots --no-pager 2>/dev/null | grep -cE '^ *-?[0-9]+ [0-9a-f]{32} ')"
  req units
  read -r _ ua ub <<<"$R"
  res cut_a_after_unit "$ua"
  res cut_b_after_unit "$ub"
  clock_steps "$ub"
  purge
  req done
  exit 0
fi

# ---- the package
res net "$(ls /sys/class/net | tr '\n' ' ' | sed 's/ $//')"
timeout 60 dpkg -i "$share/keytimer.deb" >"$out/dpkg.txt" 2>&1
res install_rc $?
res conf_dir "$(stat -c '%F %a %U' /etc/keytimer 2>/dev/null)"
res conf_dir_owner "$(dpkg -S /etc/keytimer 2>/dev/null)"
ex=/usr/share/doc/keytimer/examples
[ -f $ex/60-crossam2.rules ] && res rule_installed yes
cp $ex/60-crossam2.rules /etc/udev/rules.d/
udevadm control --reload
mkdir -p /etc/keytimer
cp $ex/c2.dic /etc/keytimer/c2.dic
res dialout_gid "$(getent group dialout | cut -d: -f3)"


# ---- the 16550 and the FTDI adapter: save, load, verify, a stopped save,
# the unit's XOFF; the line's settings in the guest and at the host end.
# The guest's own settings of the line before each run, unlike keytimer's.
# QEMU hands speed, size, parity and stop bits on to the host end; a
# pseudo-terminal keeps only the speed and the stop bits (it is always cs8
# without parity).
guest_settings() { stty -F "$1" 19200 cs7 parenb cstopb; }
# Runs keytimer on the line, stty -a before and after compared.
run_kt() { # LINE DEV ARGS...
  local l=$1 d=$2
  shift 2
  local before after
  before=$(stty -a -F "$d")
  timeout 60 keytimer -tty "$d" "$@" >>"${KT_OUT:-$out/$l.run.txt}" 2>&1
  RC=$?
  after=$(stty -a -F "$d")
  if [ "$before" != "$after" ]; then
    echo "[keytimer $*: $(diff <(echo "$before" | tr ' ;' '\n\n') <(echo "$after" | tr ' ;' '\n\n') | grep '^[<>]' | tr '\n' ' ')]" >>"$out/$l.stty-diff"
  fi
  echo "== status $RC" >>"${KT_OUT:-$out/$l.run.txt}"
}
# A unit with these options on the line; a new adapter is a new device.
new_unit() { # LINE DEV OPTIONS...
  local l=$1 d=$2
  shift 2
  # The adapter that goes away may still have its node when the new one is
  # plugged in: the new adapter is the node that was not there before.
  local old
  old=$(stat -Lc %i "$d" 2>/dev/null || true)
  req unit "$l" "$@"
  U=${R#ok }
  if [ "$l" = usb ]; then
    for _ in $(seq 300); do
      [ -e "$d" ] && [ "$(stat -Lc %i "$d" 2>/dev/null)" != "$old" ] && break
      sleep 0.1
    done
    udevadm settle -t 10
  fi
  guest_settings "$d"
}
serial() { # LINE DEV
  local l=$1 d=$2
  new_unit "$l" "$d" keys
  req stty "$l"
  res "${l}_host_before" "$R"
  res "${l}_save_unit" "$U"
  run_kt "$l" "$d" -save "/tmp/$l.save"
  res "${l}_save_rc" $RC
  cp "/tmp/$l.save" "$out/$l.save"

  new_unit "$l" "$d"
  res "${l}_load_unit" "$U"
  # The empty unit differs from the save in every key that the save holds
  # used: --verify says which, and ends with 1.
  KT_OUT=$out/$l.verify-differ.txt run_kt "$l" "$d" --verify "/tmp/$l.save"
  res "${l}_verify_differ_rc" $RC
  run_kt "$l" "$d" -load "/tmp/$l.save"
  res "${l}_load_rc" $RC
  run_kt "$l" "$d" --verify "/tmp/$l.save"
  res "${l}_verify_rc" $RC

  new_unit "$l" "$d" keys fail=stop-after:100
  res "${l}_stop_unit" "$U"
  cp "/tmp/$l.save" "/tmp/$l.old"
  run_kt "$l" "$d" -save "/tmp/$l.old"
  res "${l}_stop_rc" $RC
  cmp -s "/tmp/$l.old" "/tmp/$l.save" && res "${l}_stop_kept" yes
  [ -f "/tmp/$l.old.partial" ] && res "${l}_stop_partial" "$(wc -l <"/tmp/$l.old.partial")"
  [ -f "/tmp/$l.old.partial" ] && cp "/tmp/$l.old.partial" "$out/$l.partial"

  new_unit "$l" "$d" keys fail=xoff-hold:2500
  res "${l}_xoff_unit" "$U"
  run_kt "$l" "$d" -save "/tmp/$l.xoff" &
  local kt=$!
  sleep 1.2
  req stty "$l"
  res "${l}_host_during" "$R"
  wait $kt
  # run_kt ran in a subshell: its status is in the run's text.
  RC=$(sed -n 's/^== status //p' "$out/$l.run.txt" | tail -1)
  res "${l}_xoff_rc" "$RC"
  cmp -s "/tmp/$l.xoff" "/tmp/$l.save" && res "${l}_xoff_same" yes
  req stty "$l"
  res "${l}_host_after" "$R"
  if [ -s "$out/$l.stty-diff" ]; then
    res "${l}_stty_same" no
    res "${l}_stty_diff" "$(tr '\n' ' ' <"$out/$l.stty-diff")"
  else
    res "${l}_stty_same" yes
  fi
}
# The 16550's runs, in the background while the adapter's service fires.
RES=$out/results-uart serial uart /dev/ttyS1 &
uart_job=$!

# ---- the service on the adapter: firing, pull and plug, then on the
# replugged service what systemctl status and --status show, and a reload
# with a good and with a bad edit (the 16550's runs go on beside it all).
# A good edit adds an entry before the one that runs; a bad one (an error
# line) is refused and the schedule of the good one goes on: both entries
# fire on their seconds.
now=${EPOCHREALTIME%.*}
e1=$((now + 7))
r1=$((now + 24))
e2=$((now + 27))
# 録画 (code 20) with the comment 起床 in Shift-JIS, then Lights (12).
{
  line_at $e1 20 $'\x8b\x4e\x8f\xb0'
  line_at $e2 12 "after the replug"
} >/etc/keytimer/c2.dat
res fire1_at $e1
res fire1_code 20
res fire2_at $e2
res fire2_code 12
res reload_new_at $r1
res reload_new_code 5
res reload_kept_at $e2
res reload_kept_code 12
res status_next "next $(date -u -d "@$((e2 + 32400))" '+%Y-%m-%d %H:%M:%S') Lights"
res status_next_hms "$(date -u -d "@$((e2 + 32400))" '+%H:%M:%S')"
res status_last "last $(date -u -d "@$((r1 + 32400))" '+%H:%M:%S') Power ...Done"

req plug
res fire1_unit "${R#ok }"
wait_state active 15
res start1_active "$S"
res start1_s "$W"
pid=$(systemctl show -P MainPID "$svc")
res svc_dynamic "$(systemctl show -P DynamicUser "$svc")"
res svc_uid "$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' /proc/"$pid"/status 2>/dev/null)"
res svc_groups "$(sed -n 's/^Groups:[[:space:]]*//p' /proc/"$pid"/status 2>/dev/null)"
systemctl show "$svc" >"$out/show-started.txt"
sleep 1
res start1_waited "$(journalctl -u "$svc" -o cat | grep -m1 'waiting for the clock')"

sleep_until $((e1 + 2))
cg=/sys/fs/cgroup$(systemctl show -P ControlGroup "$svc")
res pull_procs_before "$(grep -c . "$cg/cgroup.procs" 2>/dev/null)"
pulled=${EPOCHREALTIME%.*}
t0=$EPOCHREALTIME
req pull
wait_state 'inactive|failed' 10
d=$(($(us "$EPOCHREALTIME") - $(us "$t0")))
[[ $S =~ ^(inactive|failed)$ ]] && res pull_stop_s "$(printf '%d.%02d' $((d / 1000000)) $((d % 1000000 / 10000)))"
res pull_state "$S"
# What is left in the service's control group (the 16550's runs beside it
# are not in it): the group goes with the last of its processes.
res pull_left "$(cat "$cg/cgroup.procs" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"

since=$EPOCHREALTIME
req plug
res fire2_unit "${R#ok }"
res reload_unit "${R#ok }"
wait_state active 15
res start2_active "$S"
res start2_s "$W"
res run_active "$S"
res run_active_s "$W"
journalctl -u "$svc" --since "@$pulled" -o cat >"$out/journal-pull.txt" 2>&1
grep -q 'went away' "$out/journal-pull.txt" && res pull_journal yes
res pull_journal_line "$(grep -m1 'went away' "$out/journal-pull.txt")"
pid=$(systemctl show -P MainPID "$svc")
st=
for _ in $(seq 50); do
  st=$(systemctl show -P StatusText "$svc")
  [[ $st == next* ]] && break
  sleep 0.1
done
res status_text "$st"
SYSTEMD_COLORS=0 systemctl status --no-pager -l "$svc" >"$out/systemctl-status.txt" 2>&1
res systemctl_status_line "$(sed -n 's/^ *Status: //p' "$out/systemctl-status.txt" | head -1)"
timeout 20 keytimer -tty /dev/crossam2 --status >"$out/status.txt" 2>&1
res kt_status_rc $?

{
  line_at $r1 5 "added by the reload"
  line_at $e2 12 "after the replug"
} >/etc/keytimer/c2.dat
timeout 30 systemctl reload "$svc"
res reload_good_rc $?
res reload_good_state "$(systemctl is-active "$svc")"
res reload_good_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
bad_edit=${EPOCHREALTIME%.*}
printf '0000000\\2030\\01\\01\\07\\00\\00\\12\\3\\no short field\r\n' >/etc/keytimer/c2.dat
timeout 30 systemctl reload "$svc"
res reload_bad_rc $?
# What the journal says from the bad edit on (the good reload's lines are in
# the second before at most, and name no line).
journalctl -u "$svc" --since "@$bad_edit" -o cat >"$out/journal-reload-bad.txt" 2>&1
res reload_bad_state "$(systemctl is-active "$svc")"
res reload_bad_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
res reload_bad_at "${EPOCHREALTIME%.*}"
sleep_until $((r1 + 1))
res status_text_after "$(systemctl show -P StatusText "$svc")"
res reload_end_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
sleep_until $((e2 + 2))
journalctl -u "$svc" --since "@${since%.*}" -o cat >"$out/journal-reload.txt" 2>&1
res reload_loaded_journal "$(grep -m1 'reload: .*; they run from the next entry on' "$out/journal-reload.txt")"
res reload_bad_journal "$(grep -m1 'c2\.dat, line' "$out/journal-reload.txt")"
res reload_kept_journal "$(grep -m1 'reload: the running schedule is kept' "$out/journal-reload.txt")"
systemctl show "$svc" >"$out/show-replugged.txt"
systemctl stop "$svc"
# The serial runs below have the adapter to themselves.
systemctl mask --runtime "$svc" >/dev/null 2>&1

wait "$uart_job"
cat "$out/results-uart" >>"$out/results"

# ---- a bad schedule, and one the service cannot read: what systemd shows,
# on the instance of the 16550, keytimer@ttyS1, with a folder of its own
# (the check before the timer fails before the line is opened). In the
# background while the adapter's runs go on.
bad() { # KIND
  local since=$EPOCHREALTIME
  systemctl reset-failed "$svc" 2>/dev/null
  timeout 20 systemctl start "$svc"
  wait_state 'inactive|failed' 10
  res "bad_$1_state" "$(systemctl show -P ActiveState "$svc")"
  res "bad_$1_result" "$(systemctl show -P Result "$svc")"
  res "bad_$1_status" "$(systemctl show -P ExecMainStatus "$svc")"
  res "bad_$1_is_failed" "$(systemctl is-failed "$svc")"
  # A restart would be pending by now (auto-restart) if there were one.
  sleep 1
  res "bad_$1_substate" "$(systemctl show -P SubState "$svc")"
  res "bad_$1_restarts" "$(systemctl show -P NRestarts "$svc")"
  journalctl -u "$svc" --since "@${since%.*}" -o cat >"$out/journal-bad-$1.txt" 2>&1
  res "bad_$1_journal" "$(grep -E 'read_data_file|c2\.dat' "$out/journal-bad-$1.txt" | tr '\n' '|')"
}
bad_schedules() {
  local folder=/etc/keytimer/ttyS1
  mkdir -p $folder
  cp $ex/c2.dic $folder/c2.dic
  printf '0000000\\2030\\01\\01\\07\\00\\00\\12\\3\\no short field\r\n' >$folder/c2.dat
  bad error
  line_at $((${EPOCHREALTIME%.*} + 3600)) 12 later >$folder/c2.dat
  chmod 600 $folder/c2.dat
  bad unreadable
  chmod 644 $folder/c2.dat
  watchdog
  systemctl stop "$svc"
  systemctl reset-failed "$svc" 2>/dev/null
  unsynced
  systemctl stop "$svc"
  systemctl reset-failed "$svc" 2>/dev/null
  rm -f "/run/systemd/system/$svc.d/vm-test.conf"
  own_device
  systemctl daemon-reload
  rm -rf "$folder"
}
# Marks the clock synchronised (1) or not (0), as the kernel's sync flag
# says it (adjtimex: STA_UNSYNC, with a small error when synchronised).
clock_synced() { # 0|1
  perl -e '
    my ($modes, $status) = $ARGV[0] ? (0x1c, 0) : (0x10, 0x40);
    my $tx = pack("L x4 q4 l x4 q3 q2 q3 l x4 q5 l x44", $modes, 0, 0, 1000, 1000, $status,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    syscall(159, $tx) >= 0 or die "adjtimex: $!";' -- "$1"
}
# ---- the service started on a clock that is not synchronised, on the same
# instance: it is up at once (systemctl start returns, no start time-out:
# for the test a drop-in cuts TimeoutStartSec to 4 s, and the watchdog's 4 s
# go on), says that it waits, answers --status; the entry due 3 s after the
# start fires once when the clock is synchronised, 10 s after the start
# (the same process all along), with its line, and the entry due after that
# on its second.
unsynced() {
  printf '[Service]\nWatchdogSec=4s\nRestartSec=1\nTimeoutStartSec=4s\n' \
    >"/run/systemd/system/$svc.d/vm-test.conf"
  systemctl daemon-reload
  req unit uart
  res us_unit "${R#ok }"
  local g0 since
  g0=${EPOCHREALTIME%.*}
  g0=$((g0 + 1))
  {
    line_at $((g0 + 3)) 20 "while waiting"
    line_at $((g0 + 14)) 5 "after the wait"
  } >/etc/keytimer/ttyS1/c2.dat
  res us_wait_at $((g0 + 3))
  res us_wait_code 20
  res us_after_at $((g0 + 14))
  res us_after_code 5
  clock_synced 0
  res us_unsynced "$(timeout 5 perl -e 'my $ro = pack("L x204", 0); syscall(159, $ro);
    my @f = unpack("L x4 q4 l", $ro); print $f[5] & 0x40 ? "yes" : "no";')"
  systemctl reset-failed "$svc" 2>/dev/null
  since=$EPOCHREALTIME
  sleep_until "$g0"
  timeout 20 systemctl start "$svc"
  res us_start_rc $?
  res us_start_s "$(printf '%d' $((${EPOCHREALTIME%.*} - g0)))"
  local pid n0
  pid=$(systemctl show -P MainPID "$svc")
  n0=$(systemctl show -P NRestarts "$svc")
  sleep_until $((g0 + 8))
  res us_status_text "$(systemctl show -P StatusText "$svc")"
  timeout 20 keytimer -tty /dev/ttyS1 --status >"$out/unsynced-status.txt" 2>&1
  res us_kt_status_rc $?
  res us_kt_status_line "$(grep -m1 '^clock: waiting' "$out/unsynced-status.txt")"
  res us_waiting_state "$(systemctl is-active "$svc")"
  res us_waiting_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
  sleep_until $((g0 + 10))
  res us_synced_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
  res us_synced_us "$(us "$EPOCHREALTIME")"
  clock_synced 1
  # After its last entry the timer ends (status 0): no restart.
  sleep_until $((g0 + 16))
  res us_restarts "$(($(systemctl show -P NRestarts "$svc") - n0))"
  journalctl -u "$svc" --since "@${since%.*}" -o cat >"$out/journal-unsynced.txt" 2>&1
  res us_timed_out "$(grep -c -i 'timed out' "$out/journal-unsynced.txt")"
  res us_wait_line "$(grep -m1 'waiting for the clock' "$out/journal-unsynced.txt")"
  res us_late_line "$(grep -m1 ' 20 .* late' "$out/journal-unsynced.txt")"
}
# ---- the devices the instance may open, on the same instance: its own line
# (/dev/ttyS1) and no other serial line. A drop-in runs, in the unit's
# sandbox, an open of each instead of the timer: /dev/ttyS2, a serial line
# of this host (no UART behind it), which the group dialout may open; the
# device policy refuses it with EPERM, where the line's own driver would
# open it or answer EIO.
own_device() {
  printf '%s\n' '[Service]' 'Type=exec' 'Restart=no' 'ExecStart=' \
    "ExecStart=/bin/sh -c 'for d in /dev/%I /dev/ttyS2; do if dd if=\"\$\$d\" iflag=nonblock count=0 status=none; then echo \"opened \$\$d\"; else echo \"refused \$\$d\"; fi; done'" \
    >"/run/systemd/system/$svc.d/vm-device.conf"
  systemctl daemon-reload
  local since=$EPOCHREALTIME
  systemctl reset-failed "$svc" 2>/dev/null
  timeout 20 systemctl start "$svc"
  wait_state 'inactive|failed' 10
  journalctl -u "$svc" --since "@${since%.*}" -o cat >"$out/journal-device.txt" 2>&1
  res dev_result "$(systemctl show -P Result "$svc")"
  rm -f "/run/systemd/system/$svc.d/vm-device.conf"
  systemctl daemon-reload
}
# ---- the watchdog, on the same instance: a timer stopped by SIGSTOP tells
# systemd nothing more; after WatchdogSec (from its last WATCHDOG=1, which
# it sends at half of that) systemd kills it and Restart=on-failure starts
# it again. For this boot a drop-in cuts WatchdogSec from 30 s to 4 s and
# the wait before the restart (RestartSec=60) to 1 s.
watchdog() {
  mkdir -p "/run/systemd/system/$svc.d"
  printf '[Service]\nWatchdogSec=4s\nRestartSec=1\n' >"/run/systemd/system/$svc.d/vm-test.conf"
  systemctl daemon-reload
  req unit uart
  systemctl reset-failed "$svc" 2>/dev/null
  timeout 20 systemctl start "$svc"
  wait_state active 15
  res wd_before "$S"
  pid=$(systemctl show -P MainPID "$svc")
  n0=$(systemctl show -P NRestarts "$svc")
  since=$EPOCHREALTIME
  # A healthy timer runs on past WatchdogSec (2.5 times it): the same
  # process, no restart, no time-out, since it feeds the watchdog.
  sleep 10
  res wd_healthy_pid "$([ "$(systemctl show -P MainPID "$svc")" = "$pid" ] && echo same || echo changed)"
  res wd_healthy_state "$(systemctl is-active "$svc")"
  res wd_healthy_restarts "$(($(systemctl show -P NRestarts "$svc") - n0))"
  res wd_healthy_timeouts "$(journalctl -u "$svc" --since "@${since%.*}" -o cat | grep -c 'Watchdog timeout')"
  t0=$EPOCHREALTIME
  res wd_stop_us "$(us "$t0")"
  kill -STOP "$pid"
  p=$pid
  for _ in $(seq 200); do
    p=$(systemctl show -P MainPID "$svc")
    [ "$p" != "$pid" ] && [ "$p" != 0 ] && [ "$(systemctl is-active "$svc")" = active ] && break
    sleep 0.1
  done
  d=$(($(us "$EPOCHREALTIME") - $(us "$t0")))
  res wd_restart_s "$(printf '%d.%02d' $((d / 1000000)) $((d % 1000000 / 10000)))"
  res wd_new_pid "$([ "$p" != "$pid" ] && [ "$p" != 0 ] && echo yes || echo no)"
  res wd_state "$(systemctl is-active "$svc")"
  res wd_restarts "$(($(systemctl show -P NRestarts "$svc") - n0))"
  journalctl -u "$svc" --since "@${since%.*}" -o cat >"$out/journal-watchdog.txt" 2>&1
  res wd_timeout "$(grep -m1 'Watchdog timeout' "$out/journal-watchdog.txt")"
  # When systemd saw it hung: the journal's time of that line.
  res wd_timeout_us "$(journalctl -u "$svc" --since "@${since%.*}" -o short-unix |
    sed -n 's/^\([0-9]*\)\.\([0-9]\{6\}\) .*Watchdog timeout.*/\1\2/p' | head -1)"
  res wd_killed "$(grep -m1 -E 'Main process exited|Killing process' "$out/journal-watchdog.txt")"
  kill -CONT "$pid" 2>/dev/null
}
stty -a -F /dev/ttyS1 >"$out/uart.stty-end.txt"
svc=keytimer@ttyS1.service RES=$out/results-bad bad_schedules &
bad_job=$!

serial usb /dev/crossam2
wait "$bad_job"
cat "$out/results-bad" >>"$out/results"
systemctl unmask --runtime "$svc" >/dev/null 2>&1
systemctl reset-failed "$svc" 2>/dev/null

# ---- two instances on two adapters, each with its own folder, and a power
# cut between their entries. The example rule, with the serial number of
# each adapter, names them /dev/crossam2/a and /dev/crossam2/b, and starts
# keytimer@crossam2-a and keytimer@crossam2-b (systemd-escape of the paths).
# Each folder holds an entry on the same second before the cut and one due
# while the guest is down; the host cuts the power (QEMU killed) after the
# first, and boots the guest again on the same disk, where the second must
# be caught up once (phase 2, at the top). Nothing is synced for the timers:
# what they fired must be on the disk by their own doing; only the files
# made here for the boot after the cut are.
req pull
rules=/etc/udev/rules.d/61-crossam2-two.rules
: >"$rules"
for i in a b; do
  serial=$(sed -n "s/^cut_${i}_serial //p" "$share/host-info")
  grep -v '^#' $ex/60-crossam2.rules |
    sed "s/A1B2C3D4/$serial/; s|SYMLINK+=\"crossam2\"|SYMLINK+=\"crossam2/$i\"|; s/keytimer@crossam2\.service/keytimer@crossam2-$i.service/" >>"$rules"
  mkdir -p "/etc/keytimer/crossam2-$i"
  cp $ex/c2.dic "/etc/keytimer/crossam2-$i/c2.dic"
done
cp "$rules" "$out/two.rules"
udevadm control --reload
now=${EPOCHREALTIME%.*}
t1=$((now + 9))
cut_due=$((t1 + 4))
line_at $t1 5 "a before the cut" >/etc/keytimer/crossam2-a/c2.dat
line_at $((cut_due)) 12 "a during the cut" >>/etc/keytimer/crossam2-a/c2.dat
line_at $t1 7 "b before the cut" >/etc/keytimer/crossam2-b/c2.dat
line_at $((cut_due + 1)) 14 "b during the cut" >>/etc/keytimer/crossam2-b/c2.dat
# An entry long after, so that both timers still run after the catch-up.
for i in a b; do
  line_at $((now + 3600)) 12 "$i much later" >>"/etc/keytimer/crossam2-$i/c2.dat"
done
res cut_before_at $t1
res cut_a_before_code 5
res cut_b_before_code 7
res cut_a_missed_at $cut_due
res cut_a_missed_code 12
res cut_b_missed_at $((cut_due + 1))
res cut_b_missed_code 14
sync "$rules" /etc/udev/rules.d /etc/keytimer/crossam2-a/* /etc/keytimer/crossam2-b/* \
  /etc/keytimer/crossam2-a /etc/keytimer/crossam2-b /etc/keytimer
journalctl --sync >/dev/null 2>&1
req adapters
read -r _ ua ub <<<"$R"
res cut_a_unit "$ua"
res cut_b_unit "$ub"
for i in a b; do
  svc=keytimer@crossam2-$i.service wait_state active 15
  res "cut_${i}_active" "$S"
  res "cut_${i}_pid" "$(systemctl show -P MainPID "keytimer@crossam2-$i.service")"
  res "cut_${i}_link" "$(readlink -f "/dev/crossam2/$i")"
done
sleep_until $((t1 + 1))
for i in a b; do
  res "cut_${i}_status" "$(systemctl show -P StatusText "keytimer@crossam2-$i.service")"
  res "cut_${i}_file" "$(journalctl -u "keytimer@crossam2-$i.service" -o cat | grep -m1 'data file = ')"
done
# What keytimer wrote to the journal in this boot, read here and kept on the
# share: the cut may take with it what journald had not yet written to the
# disk, and these checks are not about the cut.
journalctl -o json --no-pager _SYSTEMD_UNIT=keytimer@crossam2.service + SYSLOG_IDENTIFIER=keytimer \
  >"$out/journal-keytimer.json" 2>/dev/null
touch "$out/phase2"
res cut_at "$EPOCHREALTIME"
req cut
# The cut ends this script here; should it not come, the checks fail.
sleep 60
res cut_no_cut yes

req done
