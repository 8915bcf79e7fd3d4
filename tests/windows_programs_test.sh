#!/usr/bin/env bash
# The Windows programs under wine, tried as a new user would, and held against the Linux ones.
#   windows_programs_test.sh CASE WINE_RUN WINE PREFIX WINDOWS_BUILD SOURCE_DIR LINUX_BUILD
# CASE: demo, keys, read_only, links, interrupt, console, command, jexpack or sfx. The prefix is the one the test run
# made (cmake/wine-prefix); drives D: and E: are mapped through its dosdevices to fresh
# directories, and jex starts at the root of E:, as the Linux jex starts at the root of its
# drive E with JEX_DRIVE_D and JEX_DRIVE_E mapped alike. The Linux programs come from
# LINUX_BUILD (scripts/check builds it first); without them the case is skipped (77).
set -euo pipefail
case_name=$1 wine_run=$2 wine=$3 prefix=$4 win_build=$5 source_dir=$6 linux_build=$7
linux_jex=$linux_build/jex
linux_jexpack=$linux_build/pack/jexpack
if [ ! -x "$linux_jex" ] || [ ! -x "$linux_jexpack" ]; then
  echo "SKIP: the Linux build ($linux_build) is needed to hold the Windows programs against"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/jex_wine_test_XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/win/c" "$work/win/d" "$work/lin/c" "$work/lin/d" "$work/lin/other"
ln -sfn "$work/win/d" "$prefix/dosdevices/d:"
ln -sfn "$work/win/c" "$prefix/dosdevices/e:"

fail() {
  echo "FAIL: $*"
  exit 1
}

# jex.exe on E:, keys from a pipe; the transcript in $work/win.out, the status in win_status.
run_win() {
  local keys=$1
  shift
  set +e
  (cd "$work/win/c" && printf "$keys" | "$wine_run" "$wine" "$prefix" "$win_build/jex.exe" "$@") \
    >"$work/win.out" 2>&1
  win_status=$?
  set -e
}
# The Linux jex alike, with the drives mapped and nothing else of the caller's settings.
run_lin() {
  local keys=$1
  shift
  set +e
  (cd "$work/lin/c" && printf "$keys" | env -i PATH="$PATH" HOME="$HOME" ${TZ:+TZ="$TZ"} \
    JEX_DRIVE_C="$work/lin/other" JEX_DRIVE_D="$work/lin/d" JEX_DRIVE_E="$work/lin/c" \
    "$linux_jex" "$@") >"$work/lin.out" 2>&1
  lin_status=$?
  set -e
}
# The two transcripts agree, apart from the free space of the drives.
same_transcripts() {
  local mask='s/(currently available on drive .: *)[0-9]+/\1FREE/'
  if ! diff <(sed -E "$mask" "$work/lin.out") <(sed -E "$mask" "$work/win.out"); then
    fail "the Windows transcript differs from the Linux one (above: < Linux, > Windows)"
  fi
  [ "$win_status" = "$lin_status" ] || fail "exit status $win_status on Windows, $lin_status on Linux"
}
# Every demo file in the directory, with the contents and the stamp that the Linux jex gave it.
same_files() {
  local win_dir=$1 lin_dir=$2
  for name in README.TXT GUIDE.TXT ORDER.TXT; do
    cmp -s "$source_dir/demo/files/$name" "$win_dir/$name" || fail "$win_dir/$name is not the demo's"
    [ "$(stat -c %Y "$win_dir/$name")" = "$(stat -c %Y "$lin_dir/$name")" ] ||
      fail "$name: stamped $(stat -c %y "$win_dir/$name") on Windows, $(stat -c %y "$lin_dir/$name") on Linux"
  done
}
no_temporaries() {
  if compgen -G "$1/JEX*.TMP" >/dev/null || [ -e "$1/DELETE.ME" ]; then
    fail "a temporary file was left in $1: $(ls "$1")"
  fi
}

cp "$source_dir/demo/DEMO.JEX" "$work/win/d/"
cp "$source_dir/demo/DEMO.JEX" "$work/lin/d/"

case "$case_name" in
  demo)
    # In the zone the caller has, then in two that TZ names: wine sets the system's zone from
    # TZ, and the stamps must follow the system's zone as the Linux jex follows TZ (the C
    # library's own reading of TZ puts Europe/Berlin an hour off).
    for zone in "${TZ-}" Europe/Berlin America/New_York; do
      export TZ=$zone
      [ -n "$TZ" ] || unset TZ
      rm -rf "$work/win/c/JEXDEMO" "$work/lin/c/JEXDEMO"
      run_win 'Y' 'D:\DEMO.JEX'
      run_lin 'Y' 'D:\DEMO.JEX'
      same_transcripts
      [ "$win_status" = 0 ] || fail "exit status $win_status (TZ=${TZ-})"
      same_files "$work/win/c/JEXDEMO" "$work/lin/c/JEXDEMO"
      no_temporaries "$work/win/c/JEXDEMO"
    done
    ;;
  keys)
    # N, then drive D and a directory typed there, and Y to the plan and to making it.
    run_win 'ND\\OTHER\nYY' 'D:\DEMO.JEX'
    run_lin 'ND\\OTHER\nYY' 'D:\DEMO.JEX'
    same_transcripts
    same_files "$work/win/d/OTHER" "$work/lin/d/OTHER"
    [ ! -e "$work/win/c/JEXDEMO" ] || fail "N still installed on drive E"
    # Esc at the first question: the run ends at once and installs nothing.
    run_win '\033' 'D:\DEMO.JEX'
    run_lin '\033' 'D:\DEMO.JEX'
    same_transcripts
    [ "$win_status" = 0 ] || fail "Esc ended with status $win_status"
    [ ! -e "$work/win/c/JEXDEMO" ] || fail "Esc installed"
    # A typed directory whose name ends in a space, which Windows would drop from the directory
    # it makes and keep in the paths of the files: refused before the plan, and asked again.
    run_win 'ND\\TRAIL \n\\TRAIL\nYY' 'D:\DEMO.JEX'
    [ "$win_status" = 0 ] || fail "exit status $win_status: $(cat "$work/win.out")"
    grep -qF "Directory names must not end with a space or a dot" "$work/win.out" ||
      fail "the trailing space was not refused: $(cat "$work/win.out")"
    ! grep -qF 'D:\TRAIL \' "$work/win.out" ||
      fail "D:\\TRAIL \\ went on to the plan: $(cat "$work/win.out")"
    same_files "$work/win/d/TRAIL" "$work/lin/d/OTHER"
    ;;
  read_only)
    # An older README.TXT with the read-only attribute (no write permission, which wine shows
    # as the attribute): the prompt is answered Y, and the file stays as it was.
    for side in win lin; do
      mkdir -p "$work/$side/c/JEXDEMO"
      echo "kept" >"$work/$side/c/JEXDEMO/README.TXT"
      touch -d "1985-01-01 00:00:00" "$work/$side/c/JEXDEMO/README.TXT"
      chmod 444 "$work/$side/c/JEXDEMO/README.TXT"
    done
    run_win 'YYY' 'D:\DEMO.JEX'
    run_lin 'YYY' 'D:\DEMO.JEX'
    same_transcripts
    [ "$(cat "$work/win/c/JEXDEMO/README.TXT")" = kept ] || fail "the read-only file was replaced"
    grep -q "README.TXT" "$work/win.out" || fail "the transcript does not name README.TXT"
    cmp -s "$source_dir/demo/files/GUIDE.TXT" "$work/win/c/JEXDEMO/GUIDE.TXT" ||
      fail "the other files were not installed"
    no_temporaries "$work/win/c/JEXDEMO"
    ;;
  links)
    # GUIDE.TXT is a link to a directory outside the target and ORDER.TXT one to a file there.
    # Wine 8 makes no junctions (mklink /j fails there), and shows a link of the file system as
    # what it leads to, as Windows shows a junction when it is followed: neither is written
    # through. The file link is replaced by the new file, the directory one refused.
    for side in win lin; do
      mkdir -p "$work/$side/c/JEXDEMO" "$work/$side/outside/dir"
      echo "keep" >"$work/$side/outside/order"
      ln -s "$work/$side/outside/dir" "$work/$side/c/JEXDEMO/GUIDE.TXT"
      ln -s "$work/$side/outside/order" "$work/$side/c/JEXDEMO/ORDER.TXT"
    done
    run_win 'YYY' 'D:\DEMO.JEX'
    run_lin 'YYY' 'D:\DEMO.JEX'
    same_transcripts
    [ -z "$(ls -A "$work/win/outside/dir")" ] || fail "a file was written through the directory link"
    [ "$(cat "$work/win/outside/order")" = keep ] || fail "the file link was written through"
    [ ! -L "$work/win/c/JEXDEMO/ORDER.TXT" ] || fail "the file link was not replaced"
    cmp -s "$source_dir/demo/files/ORDER.TXT" "$work/win/c/JEXDEMO/ORDER.TXT" ||
      fail "ORDER.TXT is not the demo's"
    no_temporaries "$work/win/c/JEXDEMO"
    ;;
  interrupt)
    # A 48 MiB file replaces an old one; Ctrl-C (SIGINT, which wine hands to the console
    # handler) comes while the new copy is being written. The entry is compressed, so that
    # writing it takes about a second after the first MiB: a stored copy could end before the
    # interrupt arrived, and the case would then prove nothing.
    head -c 50331648 /dev/urandom >"$work/BIG.DAT"
    (cd "$work" && "$linux_jexpack" create BIG.JEX -q -t "Big" -d /T/ --compress --mode replace \
      --stamp "1999-01-01 00:00:00" BIG.DAT)
    cp "$work/BIG.JEX" "$work/win/d/"
    mkdir -p "$work/win/c/T"
    echo "old" >"$work/win/c/T/BIG.DAT"
    printf 'Y' >"$work/keys"
    # The subshell becomes wine, and wine the program: $! is the process that gets the signal.
    (cd "$work/win/c" && exec "$wine_run" "$wine" "$prefix" "$win_build/jex.exe" 'D:\BIG.JEX' \
      <"$work/keys" >"$work/win.out" 2>&1) &
    pid=$!
    temporary=
    for _ in $(seq 1 600); do
      temporary=$(compgen -G "$work/win/c/T/JEX*.TMP" || true)
      [ -n "$temporary" ] && [ "$(stat -c %s "$temporary" 2>/dev/null || echo 0)" -gt 1048576 ] && break
      sleep 0.05
    done
    [ -n "$temporary" ] || fail "no copy was being written: $(cat "$work/win.out")"
    kill -INT "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    echo "ended with status $status"
    # 58: the low byte of STATUS_CONTROL_C_EXIT, with which the console handler ends the run.
    [ "$status" = 58 ] || fail "the interrupted run ended with status $status"
    [ "$(cat "$work/win/c/T/BIG.DAT")" = old ] || fail "the old file did not survive"
    no_temporaries "$work/win/c/T"
    # jexpack.exe alike: Ctrl-C while it writes an archive leaves no part of it.
    mkdir -p "$work/pack"
    (cd "$work/pack" && exec "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" create \
      -q BIG.JEX ../BIG.DAT </dev/null >"$work/pack.out" 2>&1) &
    pid=$!
    partial=
    for _ in $(seq 1 600); do
      partial=$(compgen -G "$work/pack/.BIG.JEX.*" || true)
      [ -n "$partial" ] && break
      sleep 0.02
    done
    [ -n "$partial" ] || fail "jexpack.exe wrote no temporary archive: $(cat "$work/pack.out")"
    kill -INT "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    # Compressing the 48 MiB takes seconds after the temporary file appears and it is looked
    # for every 20 ms, so the interrupt comes while jexpack.exe works; had it finished first,
    # the case would prove nothing, and fails.
    [ ! -e "$work/pack/BIG.JEX" ] ||
      fail "jexpack.exe finished before the interrupt (status $status)"
    [ "$status" = 58 ] || fail "jexpack.exe ended with $status"
    [ -z "$(compgen -G "$work/pack/.BIG.JEX.*" || true)" ] || fail "jexpack.exe left $(ls -a "$work/pack")"
    ;;
  console)
    # On a console: wine gives a program started on a terminal a console of its own there, and
    # tmux plays the user at its keyboard. Up and F1 answer nothing; N, then E, and a directory
    # typed with a slip that Backspace takes back; Y to the plan and to making the directory.
    command -v tmux >/dev/null || fail "tmux is needed for the console case"
    socket="jex_wine_$$"
    trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
    cp "$source_dir/demo/DEMO.JEX" "$work/win/c/"
    screen() { tmux -L "$socket" capture-pane -p -t console; }
    wait_for() {
      for _ in $(seq 1 200); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.05
      done
      fail "the console never showed \"$1\": $(screen)"
    }
    start_console() {
      tmux -L "$socket" new-session -d -s console -x 100 -y 50 \
        "cd '$work/win/c' && WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' '$win_build/jex.exe' \
         ${1-'E:\DEMO.JEX'}; echo \"EXIT=\$?\"; sleep 600"
    }
    # A usage error waits for a key too, so that it can be read.
    start_console ""
    wait_for "Press any key to close this window."
    screen | grep -qF "Usage: JEX" || fail "no usage line: $(screen)"
    tmux -L "$socket" send-keys -t console x
    wait_for "EXIT="
    screen | grep -qF "EXIT=2" || fail "the usage error ended otherwise: $(screen)"
    tmux -L "$socket" kill-session -t console
    start_console
    wait_for "directory (Y/N)?"
    tmux -L "$socket" send-keys -t console Up F1 n
    wait_for "Enter drive letter:"
    tmux -L "$socket" send-keys -t console e
    wait_for "Enter directory name"
    tmux -L "$socket" send-keys -t console -l '\TYPEDX'
    tmux -L "$socket" send-keys -t console BSpace Enter
    wait_for "Create files in E:\TYPED\ directory (Y/N)?"
    tmux -L "$socket" send-keys -t console y
    wait_for "does not exist - create it (Y/N)?"
    tmux -L "$socket" send-keys -t console y
    # wine made the console for jex.exe alone, as Explorer does: it waits for a key before the
    # window would close.
    wait_for "Press any key to close this window."
    sleep 0.2
    screen | grep -qF "EXIT=" && fail "the run ended before a key was pressed: $(screen)"
    tmux -L "$socket" send-keys -t console x
    wait_for "EXIT="
    screen | grep -qF "EXIT=0" || fail "the run ended otherwise: $(screen)"
    for name in README.TXT GUIDE.TXT ORDER.TXT; do
      cmp -s "$source_dir/demo/files/$name" "$work/win/c/TYPED/$name" || fail "TYPED\\$name is missing"
    done
    ! screen | grep -qF "TYPEDX" || fail "Backspace did not take the X back: $(screen)"
    # Ctrl-C at a question ends the run as an unhandled Ctrl-C would, the console given back.
    tmux -L "$socket" kill-session -t console
    start_console
    wait_for "directory (Y/N)?"
    tmux -L "$socket" send-keys -t console C-c
    wait_for "EXIT="
    screen | grep -qF "EXIT=58" || fail "Ctrl-C ended the run otherwise: $(screen)"
    # Esc at the first question, which the console gives as the virtual key alone, without a
    # character: the run ends at once, with status 0, and nothing is made.
    tmux -L "$socket" kill-session -t console
    start_console
    wait_for "directory (Y/N)?"
    tmux -L "$socket" send-keys -t console Escape
    wait_for "Press any key to close this window."
    tmux -L "$socket" send-keys -t console x
    wait_for "EXIT="
    screen | grep -qF "EXIT=0" || fail "Esc ended the run otherwise: $(screen)"
    [ ! -e "$work/win/c/JEXDEMO" ] || fail "Esc installed"
    # jexpack.exe lists a name beyond ASCII as it is, not as its UTF-8 bytes in the console's
    # code page. Wine draws the console in the terminal's character set, which LANG gives.
    mkdir -p "$work/cafe"
    echo "hi" >"$work/cafe/café.txt"
    (cd "$work" && "$linux_jexpack" create -q --stamp "2000-01-01 00:00:00" "$work/win/c/CAFE.JEX" \
      cafe/)
    # cmd.exe's pause keeps the console until it is drawn: wine's may close before it draws
    # what a program wrote just before it ended. (Z: is the root of the build machine.)
    jexpack_exe="Z:$(printf '%s' "$win_build/pack/jexpack.exe" | tr / '\\')"
    tmux -L "$socket" kill-session -t console
    tmux -u -L "$socket" new-session -d -s console -x 120 -y 50 \
      "cd '$work/win/c' && LANG=C.UTF-8 WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' cmd /c \
       '$jexpack_exe list CAFE.JEX & pause'; echo \"EXIT=\$?\"; sleep 600"
    wait_for "Press any key"
    screen | grep -qF "CAFé.TXT" || fail "jexpack.exe list showed otherwise: $(screen)"
    tmux -L "$socket" send-keys -t console Enter
    wait_for "EXIT="
    ;;
  command)
    # Files flagged to run: cmd.exe (COMSPEC) runs RUN.BAT in the target directory and JEX waits
    # for it; %OS%.BAT, which cmd.exe would expand into another name, is not run.
    printf '@echo off\r\necho ran> RAN.TXT\r\n' >"$work/run.bat"
    printf '@echo off\r\necho ran> BAD.TXT\r\n' >"$work/pct.bat"
    (cd "$work" && "$linux_jexpack" create CMD.JEX -q -t "Commands" -d /T/ --run \
      --stamp "2000-01-01 00:00:00" run.bat=RUN.BAT 'pct.bat=%OS%.BAT')
    cp "$work/CMD.JEX" "$work/win/d/"
    run_win 'Y' 'D:\CMD.JEX'
    [ "$win_status" = 0 ] || [ "$win_status" = 4 ] || fail "exit status $win_status: $(cat "$work/win.out")"
    [ "$(tr -d '\r' <"$work/win/c/T/RAN.TXT" 2>/dev/null)" = ran ] ||
      fail "RUN.BAT did not run in the target directory: $(cat "$work/win.out")"
    grep -qF "%OS%.BAT was not run" "$work/win.out" || fail "%OS%.BAT: $(cat "$work/win.out")"
    [ ! -e "$work/win/c/T/BAD.TXT" ] || fail "%OS%.BAT ran"
    ;;
  jexpack)
    # The same archive from the same files and stamps, and each installs with the other jex.
    cp -r "$source_dir/demo/files" "$source_dir/demo/demo.toml" "$work/win/"
    (cd "$work/win" && "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" create \
      'D:\WIN.JEX' -m demo.toml)
    (cd "$work/win" && "$linux_jexpack" create -q "$work/lin/d/LIN.JEX" -m demo.toml)
    cmp "$work/win/d/WIN.JEX" "$work/lin/d/LIN.JEX" || fail "the archives differ"
    cp "$work/win/d/WIN.JEX" "$work/lin/d/"
    cp "$work/lin/d/LIN.JEX" "$work/win/d/"
    run_win 'Y' 'D:\LIN.JEX'
    run_lin 'Y' 'D:\WIN.JEX'
    [ "$win_status" = 0 ] && [ "$lin_status" = 0 ] || fail "installing failed: $win_status, $lin_status"
    same_files "$work/win/c/JEXDEMO" "$work/lin/c/JEXDEMO"
    # Names beyond ASCII, in a directory and as the directory argument itself, stamped with
    # the files' own times in the zone that TZ names (wine's system zone): the same archive.
    mkdir -p "$work/names/dist" "$work/names/été"
    echo "hi" >"$work/names/dist/café.txt"
    echo "yo" >"$work/names/été/a.txt"
    touch -d @708618607 "$work/names/dist/café.txt" "$work/names/été/a.txt"
    (cd "$work/names" && env -u SOURCE_DATE_EPOCH TZ=Europe/Berlin "$wine_run" "$wine" "$prefix" \
      "$win_build/pack/jexpack.exe" create -q 'D:\NAMES.JEX' dist/ été/)
    (cd "$work/names" && env -u SOURCE_DATE_EPOCH TZ=Europe/Berlin "$linux_jexpack" create -q \
      "$work/lin/d/NAMES.JEX" dist/ été/)
    cmp "$work/win/d/NAMES.JEX" "$work/lin/d/NAMES.JEX" ||
      fail "the archives of café.txt and été/ differ"
    # A key and a signature: nothing of the crypto library's own notes on standard error.
    (cd "$work/names" && "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" keygen -W KEY \
      && "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" create -q --sign KEY.key \
        SIGNED.JEX dist/) </dev/null >"$work/keys.out" 2>"$work/keys.err" ||
      fail "keygen or --sign failed: $(cat "$work/keys.out" "$work/keys.err")"
    [ ! -s "$work/keys.err" ] ||
      fail "keygen and --sign wrote to standard error: $(cat "$work/keys.err")"
    ;;
  sfx)
    # SETUP.EXE from jexpack.exe and from the Linux jexpack (given the Windows program) is the
    # same file; started as a user starts it, it installs the demo as jex.exe installs DEMO.JEX.
    cp -r "$source_dir/demo/files" "$source_dir/demo/demo.toml" "$work/win/"
    (cd "$work/win" && "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" create -q \
      --sfx windows 'D:\SETUP.EXE' -m demo.toml)
    (cd "$work/win" && "$linux_jexpack" create -q --sfx windows --stub \
      "$win_build/pack/sfx-windows.exe" "$work/lin/d/SETUP.EXE" -m demo.toml)
    cmp "$work/win/d/SETUP.EXE" "$work/lin/d/SETUP.EXE" || fail "the installers differ"
    run_win 'Y' 'D:\DEMO.JEX'
    mv "$work/win.out" "$work/lin.out"
    lin_status=$win_status
    mv "$work/win/c/JEXDEMO" "$work/by-jex"
    run_program() {
      local program=$1 keys=$2
      shift 2
      set +e
      (cd "$work/win/c" && printf "$keys" | "$wine_run" "$wine" "$prefix" "$program" "$@") \
        >"$work/win.out" 2>&1
      win_status=$?
      set -e
    }
    run_program "$work/win/d/SETUP.EXE" 'Y'
    same_transcripts
    same_files "$work/win/c/JEXDEMO" "$work/by-jex"
    run_program "$work/win/d/SETUP.EXE" '' --help
    grep -q "^Usage: .*SETUP.EXE \[OPTION\]" "$work/win.out" || fail "--help: $(cat "$work/win.out")"
    # Signed with Authenticode after it was made (a test certificate of its own): the signature
    # verifies, and the installer still finds its archive before the certificate table.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=JEX test publisher" \
      -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "JEX demo" \
      -in "$work/win/d/SETUP.EXE" -out "$work/win/d/SIGNED.EXE" >/dev/null ||
      fail "osslsigncode could not sign SETUP.EXE"
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/win/d/SIGNED.EXE" >"$work/verify.out" 2>&1 ||
      fail "osslsigncode does not verify the signed installer: $(cat "$work/verify.out")"
    rm -rf "$work/win/c/JEXDEMO"
    run_program "$work/win/d/SIGNED.EXE" 'Y'
    [ "$win_status" = 0 ] || fail "the signed installer ended with $win_status: $(cat "$work/win.out")"
    same_files "$work/win/c/JEXDEMO" "$work/by-jex"
    "$linux_jexpack" test -q "$work/win/d/SIGNED.EXE" >/dev/null ||
      fail "jexpack test refuses the signed installer"
    # jexpack.exe signs the whole file for minisign as the Linux jexpack does.
    if command -v minisign >/dev/null; then
      (cd "$work/win" && "$linux_jexpack" keygen -W KEY >/dev/null &&
        "$wine_run" "$wine" "$prefix" "$win_build/pack/jexpack.exe" create -q --sfx windows \
          --sign KEY.key --minisig 'D:\MINISIG.EXE' -m demo.toml)
      minisign -Vm "$work/win/d/MINISIG.EXE" -p "$work/win/KEY.pub" >/dev/null ||
        fail "minisign does not verify jexpack.exe's signature of the installer"
    fi
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
