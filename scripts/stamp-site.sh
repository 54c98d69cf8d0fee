#!/usr/bin/env bash
# Writes the offline worker of a built site: stamp-site.sh SITE_DIR
# The worker keeps the page (index.html) and every file its import map names,
# each named by its content (name.DIGEST.ext, DIGEST the first 16 hex digits of
# its SHA-256). The build is named by a digest of the page and the worker's code:
# the page names every other file by its content, so any change gives a new page,
# a new worker and a new cache. Run last, once the site is complete; prints the build's name.
set -eu
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "Usage: stamp-site.sh SITE_DIR" >&2
    exit 2
fi
site=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ ! -d "$site" ]; then
    echo "stamp-site: no such folder: $site" >&2
    exit 1
fi
cd "$site"
if [ ! -f index.html ]; then
    echo "stamp-site: $site holds no index.html: build the site first (./web --no-serve)" >&2
    exit 1
fi
# The import map's lines, "./plain": "./built": the built names.
mapfile -t files < <(sed -nE 's|^ *"\./[^"]+": "\./([^"]+)",?$|\1|p' index.html)
if [ ${#files[@]} -eq 0 ]; then
    echo "stamp-site: the page in $site names no files by their content: build the site first (./web --no-serve)" >&2
    exit 1
fi
for f in "${files[@]}"; do
    # The names go into JavaScript as they are: only plain ones.
    if ! [[ $f =~ ^[A-Za-z0-9._/-]+$ ]]; then
        echo "stamp-site: unexpected file name in the page: $f" >&2
        exit 1
    fi
    if [ ! -f "$f" ]; then
        echo "stamp-site: the page names $f, which is not in $site" >&2
        exit 1
    fi
    digest=${f##*/}
    digest=${digest%.*}
    digest=${digest##*.}
    if [ "$(sha256sum <"$f" | cut -c1-16)" != "$digest" ]; then
        echo "stamp-site: $f does not hold what its name says" >&2
        exit 1
    fi
done
page=$(sha256sum <index.html | cut -c1-16)
build=$(cat index.html "$root/browser/sw.js" | sha256sum | cut -c1-16)
list=$(printf "'%s', " "${files[@]}")
list=${list%, }
sed -e "s|'@BUILD@'|'$build'|" -e "s|'@PAGE@'|'$page'|" -e "s|\['@FILES@'\]|[$list]|" "$root/browser/sw.js" >sw.js.tmp
mv -f sw.js.tmp sw.js
echo "$build"
