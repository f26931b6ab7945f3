#!/usr/bin/env bash
# scripts/run.sh starts the built program without asking the package manager
# or the build tool when nothing changed since the last check and build, and
# goes through both when something did. Runs on a copy of the scripts with
# stand-ins for dpkg-query, apt-get, sudo and cmake that only log their calls.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
[ -f /var/lib/dpkg/status ] || { echo "SKIP: no dpkg database"; exit 0; }

root="$work/root"
mkdir -p "$root/scripts" "$root/src" "$root/resources" "$root/cmake" "$root/build/src" "$work/bin"
cp "$repo/scripts/run.sh" "$repo/scripts/build.sh" "$repo/scripts/deps.sh" "$root/scripts/"
echo "int main() {}" >"$root/src/main.cpp"
touch "$root/CMakeLists.txt" "$root/build/build.ninja" "$root/build/CMakeCache.txt"
log="$work/calls.log"
: >"$log"
for tool in dpkg-query apt-get sudo; do
    cat >"$work/bin/$tool" <<STUB
#!/usr/bin/env bash
echo "$tool" >>"$log"
if [ "$tool" = dpkg-query ]; then
    for a in "\$@"; do case "\$a" in -*) ;; *) echo "\$a install ok installed";; esac; done
fi
STUB
done
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
echo cmake >>"$log"
STUB
cat >"$root/build/src/tavolix" <<'STUB'
#!/usr/bin/env bash
echo "started $*"
STUB
chmod +x "$work/bin/"* "$root/build/src/tavolix"
export PATH="$work/bin:$PATH"

start() {
    : >"$log"
    out="$("$root/scripts/run.sh" board.tvx)"
    [ "$out" = "started board.tvx" ] || fail "the program did not start with its argument: $out"
}

# First start: nothing checked yet.
start
grep -qx dpkg-query "$log" || fail "the first start did not check the packages"
grep -qx cmake "$log" || fail "the first start did not build"

# Nothing changed: only file times are looked at.
sleep 0.05
start
[ ! -s "$log" ] || fail "an unchanged tree asked: $(tr '\n' ' ' <"$log")"

# A changed source is built; the packages are still trusted.
sleep 0.05
touch "$root/src/main.cpp"
start
grep -qx cmake "$log" || fail "a changed source was not built"
! grep -qx dpkg-query "$log" || fail "a changed source made the packages be asked for again"
sleep 0.05
start
[ ! -s "$log" ] || fail "the start after a build asked again: $(tr '\n' ' ' <"$log")"

# An edited package list is checked again.
sleep 0.05
echo "# edited" >>"$root/scripts/deps.sh"
start
grep -qx dpkg-query "$log" || fail "an edited package list was not checked"
echo "PASS"
