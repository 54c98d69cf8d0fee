#!/usr/bin/env bash
# Writes the offline worker of a built site: stamp-site.sh SITE_DIR
# Lists every file of the site (but the worker itself) and names the build by a
# digest of their names and contents, so that any change to any file gives a new
# worker and a new cache. Run last, once the site is complete.
set -eu
site=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$site"
mapfile -t files < <(find . -type f ! -name sw.js ! -name '*.tmp' -printf '%P\n' | LC_ALL=C sort)
for f in "${files[@]}"; do
    # The names go into JavaScript as they are: only plain ones.
    if ! [[ $f =~ ^[A-Za-z0-9._/-]+$ ]]; then
        echo "stamp-site: unexpected file name in the site: $f" >&2
        exit 1
    fi
done
build=$(sha256sum -- "${files[@]}" | sha256sum | cut -c1-16)
list=$(printf "'%s', " "${files[@]}")
list=${list%, }
sed -e "s|'@BUILD@'|'$build'|" -e "s|\['@FILES@'\]|[$list]|" "$root/browser/sw.js" >sw.js.tmp
mv -f sw.js.tmp sw.js
echo "$build"
