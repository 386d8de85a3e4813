#!/usr/bin/env bash
# What `make install` and `make package` deliver, checked on a build tree:
#   install_test.sh layout|manual|package|uninstall|deps BUILD_DIR SOURCE_DIR
# Exits 77 (a skip for CTest) when a tool the check needs is missing.
set -euo pipefail

check=$1 build=$2 source=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# Files below dir, one a line, sorted, without the dir itself.
files_below() { (cd "$1" && find . -type f | sort); }

expected_files='./usr/bin/orvantil
./usr/share/bash-completion/completions/orvantil
./usr/share/doc/orvantil/changelog.Debian.gz
./usr/share/doc/orvantil/copyright
./usr/share/man/man1/orvantil.1.gz'

# COMPREPLY of the installed completion for the words given, joined by "|".
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _orvantil
    (IFS="|"; echo "${COMPREPLY[*]}")' completion "$stage/usr/share/bash-completion/completions/orvantil" "$@"
}

expect_completion() {
  local want=$1; shift
  local got
  got=$(complete_words "$@")
  [[ $got == "$want" ]] || fail "completing '$*': got '$got', want '$want'"
}

case $check in
  layout)
    DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null
    got=$(files_below "$stage")
    [[ $got == "$expected_files" ]] || fail "installed files:"$'\n'"$got"
    "$stage/usr/bin/orvantil" -h > /dev/null
    expect_completion "--status=" orvantil --sta
    expect_completion "400|401|403|404|405" orvantil --status = 40
    expect_completion "--status=400|--status=401|--status=403|--status=404|--status=405" \
      orvantil --status=40
    expect_completion "GET,POST|GET,PUT|GET,PATCH|GET,PROPFIND" orvantil --method = GET,P
    # "!" goes in escaped, so interactive bash takes it for no history event.
    expect_completion '\!true' orvantil --annotated = '!t'
    expect_completion '--status=\!400|--status=\!401|--status=\!403|--status=\!404|--status=\!405' \
      orvantil '--status=!40'
    expect_completion '--status=\!404,\!500|--status=\!404,\!502|--status=\!404,\!503|--status=\!404,\!504' \
      orvantil '--status=\!404,!50'
    # Labels, quoted where they hold a blank.
    expect_completion "'SQL Injection'|'Sensitive File'|Scanner/Bot|'Shell Access'" \
      orvantil --annotation = S
    expect_completion "--annotation='Git Access'" orvantil --annotation=Gi
    expect_completion "--annotation=SQL,\\!'Long Payload'" orvantil '--annotation=SQL,!Lo'
    expect_completion "'Rare Method'|'Rate Limited'" orvantil --annotation = "'Ra"
    expect_completion "CONNECT" orvantil --method = CO
    expect_completion "-i|-e|-f|-v|-h|--status=|--ip=|--method=|--useragent=|--url=|--timerange=|\
--annotated=|--annotation=|--input=|--log-format=|--log-format-file=|--skip-invalid|--export=|--jsonl" orvantil -i -
    expect_completion "main|combined" orvantil --log-format =
    ;;
  manual)
    command -v man > /dev/null || skip "man is not installed (apt-get install man-db)"
    for page in "$source/docs/orvantil.1" "$build/orvantil.1.gz"; do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
      [[ -z $warnings ]] || fail "man --warnings -l $page:"$'\n'"$warnings"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2> /dev/null)
    for heading in ÜBERSICHT BETRIEBSARTEN FILTER EINGABEDATEIEN LOG-FORMATE KONSOLE CSV-EXPORT \
        EXIT-STATUS \
        "FEINDSELIGE EINGABEN" UMGEBUNG DATEIEN BEISPIELE; do
      grep -q "^$heading\$" <<< "$text" || fail "no section $heading in the manual page"
    done
    grep -q "ORVANTIL_THREADS" <<< "$text" || fail "ORVANTIL_THREADS is not documented"
    ;;
  package)
    command -v dpkg-deb > /dev/null || skip "dpkg-deb is not installed"
    command -v dpkg-shlibdeps > /dev/null || skip "dpkg-shlibdeps is not installed (apt-get install dpkg-dev)"
    cpack -G DEB -B "$stage" --config "$build/CPackConfig.cmake" > "$stage/cpack.log" 2>&1 \
      || { cat "$stage/cpack.log"; fail "cpack"; }
    debs=("$stage"/orvantil_*.deb)
    [[ -f ${debs[0]} ]] || fail "no package in $stage"
    deb=${debs[0]}
    got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
    [[ $got == "$expected_files" ]] || fail "package files:"$'\n'"$got"
    [[ $(dpkg-deb -f "$deb" Package) == orvantil ]] || fail "package name"
    depends=$(dpkg-deb -f "$deb" Depends)
    # Computed from the binary: every library it links, each with a version.
    libraries=(libc6 libstdc++6)
    linked=$(ldd "$build/orvantil")
    [[ $linked == *libz.so* ]] && libraries+=(zlib1g)
    [[ $linked == *libisal.so* ]] && libraries+=(libisal2)
    [[ $linked == *libedit* ]] && libraries+=(libedit2)
    for library in "${libraries[@]}"; do
      [[ ", $depends" == *", $library (>= "* ]] || fail "Depends lacks $library: $depends"
    done
    [[ $(dpkg-deb -f "$deb" Maintainer) != *@localhost* ]] || fail "maintainer on localhost"
    if command -v lintian > /dev/null; then
      findings=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' || true)
      ! grep -q '^E: ' <<< "$findings" || fail "lintian:"$'\n'"$findings"
    fi
    ;;
  uninstall)
    # Into a tree that holds only usr/: the install creates the rest, and
    # the uninstall leaves usr/ as it found it, with a file of its own kept.
    mkdir -p "$stage/root/usr/share/doc"
    touch "$stage/root/usr/share/doc/other"
    DESTDIR="$stage/root" bash "$source/scripts/install.sh" install "$build" /usr > /dev/null
    [[ $(files_below "$stage/root") == $(sort <<< "$expected_files"$'\n'"./usr/share/doc/other") ]] \
      || fail "installed files:"$'\n'"$(files_below "$stage/root")"
    DESTDIR="$stage/root" bash "$source/scripts/install.sh" uninstall "$build"
    left=$(cd "$stage/root" && find . | sort)
    [[ $left == $'.\n./usr\n./usr/share\n./usr/share/doc\n./usr/share/doc/other' ]] \
      || fail "left after uninstall:"$'\n'"$left"
    ;;
  deps)
    # scripts/deps.sh against a fake dpkg-query, id, sudo and apt-get.
    fake=$stage/bin
    mkdir -p "$fake"
    cat > "$fake/dpkg-query" <<'FAKE'
#!/bin/bash
[[ " $MISSING " == *" ${@: -1} "* ]] && exit 1
printf installed
FAKE
    printf '#!/bin/bash\necho "$FAKE_UID"\n' > "$fake/id"
    printf '#!/bin/bash\n[[ $FAKE_SUDO == yes ]] || exit 1\nshift; "$@"\n' > "$fake/sudo"
    printf '#!/bin/bash\necho "$*" >> "$APT_LOG"\n' > "$fake/apt-get"
    chmod +x "$fake"/*
    deps() {
      : > "$stage/apt.log"
      PATH=$fake:$PATH APT_LOG=$stage/apt.log MISSING=$1 FAKE_UID=$2 FAKE_SUDO=$3 \
        bash "$source/scripts/deps.sh" install build
    }
    expect_deps() {  # missing uid sudo want_output want_apt
      local got
      got=$(deps "$1" "$2" "$3")
      [[ $got == "$4" ]] || fail "deps.sh ($1, uid $2, sudo $3): got '$got', want '$4'"
      got=$(cat "$stage/apt.log")
      [[ $got == "$5" ]] || fail "deps.sh ($1, uid $2, sudo $3) ran apt-get: '$got', want '$5'"
    }
    apt=$'update -q\ninstall -y -q --no-install-recommends libisal-dev libedit-dev'
    expect_deps "" 0 no "" ""
    expect_deps "libedit-dev libisal-dev" 0 no \
      "Installing missing Debian packages: libisal-dev libedit-dev" "$apt"
    expect_deps "libedit-dev libisal-dev" 1000 yes \
      "Installing missing Debian packages: libisal-dev libedit-dev" "$apt"
    expect_deps "libedit-dev libisal-dev" 1000 no \
      "Missing Debian packages, building without them: sudo apt-get install libisal-dev libedit-dev" ""
    ;;
  *) fail "unknown check $check" ;;
esac
echo "PASS: $check"
