#!/usr/bin/env bash
# fetch-media.sh [LIST...]: obtains the test media files named in scripts/media/*.list (lines of
# "package path md5") from Debian source packages into a cache outside the repository
# ($CORVO_MEDIA_CACHE, else $XDG_CACHE_HOME/corvo-media), checks every file's MD5 and exits non-zero,
# naming each file, when one cannot be had. The system's apt configuration is never changed: a private
# configuration in the cache lists the system's own sources as deb-src entries.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${CORVO_MEDIA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvo-media}"
lists=("$@")
if ((${#lists[@]} == 0)); then
    shopt -s nullglob
    lists=("$here"/media/*.list)
fi

declare -A wanted_md5=()   # "package/path" -> md5
declare -A packages=()     # packages with at least one file missing or wrong
for list in "${lists[@]}"; do
    while read -r pkg path md5 _; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        case "$path" in /* | *..*) echo "fetch-media: refusing path $path" >&2; exit 1 ;; esac
        wanted_md5["$pkg/$path"]="$md5"
        file="$cache/$pkg/$path"
        if [[ ! -f "$file" ]] || [[ "$(md5sum "$file" | cut -d' ' -f1)" != "$md5" ]]; then
            packages["$pkg"]=1
        fi
    done <"$list"
done
((${#packages[@]} == 0)) && exit 0

# Private apt state: the system's entries as source entries, our own lists and archives.
apt_dir="$cache/.apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
rm -f "$apt_dir"/sources.list.d/*
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] && sed -n -E 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)" -o "Acquire::Retries=2")
status=0
if ! apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
    echo "fetch-media: apt-get update failed (offline?), see $apt_dir/update.log" >&2
    status=1
fi

for pkg in "${!packages[@]}"; do
    work="$cache/.src/$pkg"
    rm -rf "$work"
    mkdir -p "$work"
    # The files sit in the upstream tarball: a mirror missing only the Debian part (404) still gives
    # what we need, so whatever arrived is searched; each file is MD5-checked below anyway.
    if ((status == 0)) && ! (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg" >"$work/source.log" 2>&1); then
        echo "fetch-media: apt-get source $pkg reported an error, searching what was downloaded" >&2
    fi
    if compgen -G "$work/*.tar.*" >/dev/null; then
        # Unpack only the wanted files, from the original tarball first.
        for key in "${!wanted_md5[@]}"; do
            [[ "$key" == "$pkg/"* ]] || continue
            path="${key#"$pkg/"}"
            for tarball in "$work"/*.orig.tar.* "$work"/*.tar.*; do
                [[ -f "$tarball" ]] || continue
                member=$(tar -tf "$tarball" 2>/dev/null | grep -m1 -E "^[^/]+/$path\$" || true)
                if [[ -n "$member" ]]; then
                    mkdir -p "$(dirname "$cache/$key")"
                    tar -xOf "$tarball" "$member" >"$cache/$key.part" && mv "$cache/$key.part" "$cache/$key"
                    break
                fi
            done
        done
    else
        echo "fetch-media: could not download the source of $pkg" >&2
    fi
    rm -rf "$work"
done

for key in "${!wanted_md5[@]}"; do
    file="$cache/$key"
    if [[ ! -f "$file" ]]; then
        echo "fetch-media: MISSING $key" >&2
        status=1
    elif [[ "$(md5sum "$file" | cut -d' ' -f1)" != "${wanted_md5[$key]}" ]]; then
        echo "fetch-media: WRONG MD5 $key" >&2
        rm -f "$file"
        status=1
    fi
done
exit $status
