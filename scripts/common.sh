#!/usr/bin/env bash
# Shared by ./run and ./test: install missing Debian packages, configure and build.
# Sourced from the repository root.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs every package listed in the given files (names relative to scripts/)
# that is not installed yet.
ensure_packages() {
    local list pkg missing=()
    for list in "$@"; do
        while read -r pkg; do
            case $pkg in '' | '#'*) continue ;; esac
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
                missing+=("$pkg")
            fi
        done <"$ROOT/scripts/$list"
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    apt_install "${missing[@]}"
}

# Installs the given Debian packages after apt-get update, as root or through sudo
# without a password; otherwise prints the exact line to run as root and exits.
apt_install() {
    local line="apt-get update && apt-get install -y --no-install-recommends $*"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            sudo=(sudo -n)
        else
            echo "Missing Debian packages. Install them as root with:" >&2
            echo "  $line" >&2
            exit 1
        fi
    fi
    echo "Installing: $*" >&2
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; } >&2; then
        echo "Package installation failed. Install them with:" >&2
        echo "  $line" >&2
        exit 1
    fi
}

# Configures the project in the given directory with the given cmake options. Run
# every time, so that a tree configured with other options is brought round.
configure_in() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >&2 || exit 1
}

# Builds the given targets (all when none is given) in a configured directory.
build_in() {
    local dir=$1
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >&2 || exit 1
}

# Installs the npm packages the browser tests use, exactly as the lock file pins them.
ensure_npm_packages() {
    if ! command -v npm >/dev/null; then
        # Debian's nodejs comes without npm; some Node builds include it.
        apt_install npm
    fi
    local dir="$ROOT/tests/web"
    if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
        [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund >&2) || exit 1
    fi
}

# Writes the script $1 as $2 without its comments, spaces and long local names,
# as the page loads it: half the download, and less for the browser to parse.
minify_js() {
    esbuild --minify --log-level=warning "$1" --outfile="$2" >&2 || {
        echo "Minifying $1 failed" >&2
        exit 1
    }
}

# Moves a finished file into place.
install_as() {
    mv -f "$1" "$2" || exit 1
}

# Builds the browser version of the show into $2, using the desktop tools built in
# $1 for the preview picture (the capture) and the icons (the painter). The files
# are made under their plain names in $1/web-work/site; $2 ends up holding them
# named by their content (install_page), the page, the sharing preview and a
# worker that keeps the page's files for offline use, and nothing else.
build_web() {
    local native=$1 out=$2
    check_site_url "${ZORVIK_SITE_URL:-}" || exit 1
    if [ ! -f "$native/CMakeCache.txt" ] || ! grep -q '^ZORVIK_TOOLS:BOOL=ON' "$native/CMakeCache.txt" ||
        ! grep -Eq '^ZORVIK_TOOL_LIST:STRING=($|.*screenpics)' "$native/CMakeCache.txt"; then
        # Only the capture, the painter and the site's pictures are needed: the
        # other tools need the test packages.
        cmake -S "$ROOT" -B "$native" -DZORVIK_TESTS=OFF -DZORVIK_BENCH=OFF -DZORVIK_TOOLS=ON \
            "-DZORVIK_TOOL_LIST=framekit;capture;painter;screenpics" >&2 || exit 1
    fi
    cmake --build "$native" -j"$(nproc)" --target zorvik-capture zorvik-painter zorvik-screenpics >&2 || exit 1
    local work="$native/web-work"
    local plain="$work/site"
    # An older build kept its work files in the site.
    rm -rf "$out/.work"
    mkdir -p "$out" "$plain/gfx" "$plain/sfx" "$plain/music" || exit 1
    # What an earlier version of the build left here and this one does not make:
    # everything in the folder goes into the site. A file the build makes that is
    # missing from this list is only made again each time.
    (cd "$plain" && for f in *; do
        case $f in
        gfx | sfx | music | page | icon.png | icon-192.png | icon-512.png | manifest.webmanifest | zorvik.js | zorvik.wasm) ;;
        *) rm -rf -- "$f" ;;
        esac
    done) || exit 1

    # The music: the module itself, and the desktop's module player compiled for
    # the browser, which plays it in a module worker.
    cp "$ROOT/sfx/demo.xm" "$work/demo.xm" && install_as "$work/demo.xm" "$plain/sfx/demo.xm"
    "$ROOT/scripts/build-music-wasm.sh" "$native" "$plain" || exit 1
    local js
    for js in player.js worker.js; do
        minify_js "$ROOT/browser/music/$js" "$work/$js" && install_as "$work/$js" "$plain/music/$js"
    done

    # The sharing preview: a frame of the face scene with its bubbles. Link
    # previews ask for it by its own name; the page never loads it.
    local capture="$native/tools/capture/zorvik-capture"
    if [ ! -f "$out/preview.png" ] || [ "$capture" -nt "$out/preview.png" ] ||
        [ -n "$(find "$ROOT/gfx" -newer "$out/preview.png" -print -quit)" ]; then
        rm -rf "$work/preview" && mkdir -p "$work/preview" || exit 1
        (cd "$ROOT" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$capture" --from 4700 --to 4700 \
            --png "$work/preview" >/dev/null 2>&1) || {
            echo "Capturing the preview picture failed" >&2
            exit 1
        }
        install_as "$work/preview/frame_04700.png" "$out/preview.png"
    fi

    # The icons, the program's own, painted at the sizes the page and the home
    # screen ask for (the page's icon, and the web app's), and compressed harder.
    local painter="$native/tools/painter/zorvik-painter" size name
    for size in 64 192 512; do
        name=icon-$size.png
        [ "$size" -eq 64 ] && name=icon.png
        if [ ! -f "$plain/$name" ] || [ "$painter" -nt "$plain/$name" ]; then
            "$painter" --icon "$size" "$work/$name" >&2 && optipng -quiet -o2 "$work/$name" || exit 1
            install_as "$work/$name" "$plain/$name"
        fi
    done
    cp "$ROOT/browser/manifest.webmanifest" "$work/manifest.webmanifest" &&
        install_as "$work/manifest.webmanifest" "$plain/manifest.webmanifest"

    # The pictures, and the list the page fetches them by. The show holds every
    # picture in its 16-bit screen's colours, so the site's copies keep those
    # colours alone (the bits the screen drops are zero), which load to the same
    # pixels, and are compressed harder: little more than half the download. The
    # faces of the later rounds are sent as patches over the first round's, which
    # most of each shares: a third less for them. The list names a patch's base
    # after it, and comes in order, bases first.
    local -A patch_of=([obr1_oblicej2]=obr1_oblicej1 [obr1_oblicej3]=obr1_oblicej1
        [obr1_oblicej4]=obr1_oblicej1 [obr1_oblicej5]=obr1_oblicej1)
    local png base screenpics="$native/tools/screenpics/zorvik-screenpics" changed=()
    : >"$work/list.txt"
    for png in "$ROOT"/gfx/*.png; do
        name=$(basename "$png" .png)
        base=${patch_of[$name]:-}
        if [ -n "$base" ] && [ ! -f "$ROOT/gfx/$base.png" ]; then
            base=
        fi
        if [ ! -f "$plain/gfx/$name.png" ] || [ "$png" -nt "$plain/gfx/$name.png" ] ||
            [ "$screenpics" -nt "$plain/gfx/$name.png" ] || [ "$ROOT/scripts/common.sh" -nt "$plain/gfx/$name.png" ] ||
            { [ -n "$base" ] && [ "$ROOT/gfx/$base.png" -nt "$plain/gfx/$name.png" ]; }; then
            changed+=("$name${base:+=$base}")
        fi
        echo "$name.png${base:+ $base.png}" >>"$work/list.txt"
    done
    if [ ${#changed[@]} -gt 0 ]; then
        rm -rf "$work/screen" && mkdir -p "$work/screen" || exit 1
        (cd "$ROOT" && "$screenpics" "$work/screen" "${changed[@]}" 2>"$work/screenpics.log") || {
            cat "$work/screenpics.log" >&2
            echo "Writing the site's pictures failed" >&2
            exit 1
        }
        for name in "${changed[@]}"; do
            name=${name%%=*}
            optipng -quiet -o2 "$work/screen/$name.png" && install_as "$work/screen/$name.png" "$plain/gfx/$name.png"
        done
    fi
    install_as "$work/list.txt" "$plain/gfx/list.txt"
    # Pictures no longer in gfx/.
    for png in "$plain"/gfx/*.png; do
        [ -f "$ROOT/gfx/$(basename "$png")" ] || rm -f -- "$png"
    done

    # The show's code with the browser's platform layer underneath, and no SDL of
    # emscripten's own: the layer is the whole SDL the show sees.
    local sources=(
        "$ROOT"/src/base/*.cpp "$ROOT"/src/shell/*.cpp "$ROOT"/src/anim/*.cpp "$ROOT"/src/scenes/*.cpp
        "$ROOT"/src/script/*.cpp "$ROOT"/src/assets/*.cpp "$ROOT"/browser/*.cpp
    )
    echo "Compiling for the browser" >&2
    # Debian's emscripten under this Node: its modules are in /usr/share/nodejs, and
    # Node's own fetch breaks the generated code. Set for the compiler alone: the
    # browser tests that run later need Node's fetch. Made small rather than
    # quick: a sixth less to download, and a frame of the show is light work.
    NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch em++ -std=c++17 -Os -Wall -Wextra -I"$ROOT/src" -I"$ROOT/browser" -I/usr/include/SDL \
        -isystem /usr/include/stb "${sources[@]}" -o "$work/zorvik.js" \
        -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain -sEXPORTED_FUNCTIONS=_main,_malloc,_free -sALLOW_MEMORY_GROWTH=1 \
        -sENVIRONMENT=web -sFILESYSTEM=0 -sAUTO_JS_LIBRARIES=0 >&2 || exit 1
    install_as "$work/zorvik.wasm" "$plain/zorvik.wasm"
    install_as "$work/zorvik.js" "$plain/zorvik.js"
    install_page "$out" "$work" "${ZORVIK_SITE_URL:-}"

    # What earlier builds left that this one does not name: the offline worker
    # keeps only what the page names, but the folder is the site to copy to a host.
    {
        printf '%s\n' index.html preview.png
        cut -d' ' -f2 "$work/names.txt"
    } | LC_ALL=C sort >"$work/made.txt"
    (cd "$out" && find . -type f ! -name sw.js -printf '%P\n' | LC_ALL=C sort | LC_ALL=C comm -23 - "$work/made.txt" |
        while read -r stale; do rm -f -- "$stale"; done) || exit 1
    find "$out" -mindepth 1 -type d -empty -delete

    # Last, once the site is whole: the worker that keeps it, named by its content.
    "$ROOT/scripts/stamp-site.sh" "$out" >/dev/null || exit 1
}

# Checks the address a site is to be served from: empty (none given), or http://
# or https://, a host, a port perhaps and a path, nothing that needs quoting in
# the page. Says what is wrong with it otherwise.
check_site_url() {
    local url=$1
    local form='^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~%!()*+,;=:@/-]*)?$'
    [ -z "$url" ] && return 0
    if ! [[ $url =~ $form ]]; then
        echo "The site's address must be an http:// or https:// address with a host, and no spaces," \
            "quotes, angle brackets, query or fragment, not '$url'" >&2
        return 1
    fi
}

# Puts the page into the site $1: every file made under its plain name in
# $2/site (the page's script is made there first) goes into $1 named by its
# content, as name.DIGEST.ext (DIGEST: the first 16 hex digits of its SHA-256),
# and index.html names them so. $2/names.txt lists "plain built" for each. With the
# address $3 that the site is to be served from, the page names its sharing
# preview by its absolute address, as link previews want, and gives that address;
# without, it names it relatively.
install_page() {
    local out=$1 work=$2 url=${3:-}
    local plain="$work/site"
    mkdir -p "$plain/page" "$out" || exit 1
    rm -f "$plain"/page/*.js
    # The page's modules as one: page/main.js with every module it imports, in
    # their order, minified. A request and a task to compile each would otherwise
    # be the browser's work while the page loads.
    esbuild --bundle --format=esm --minify --log-level=warning "$ROOT/browser/page/main.js" \
        --outfile="$work/main.js" >&2 || {
        echo "Bundling the page's scripts failed" >&2
        exit 1
    }
    install_as "$work/main.js" "$plain/page/main.js"
    # A file that names others is named after them, with their names put in:
    # first every file that names none, then the web app's manifest (its icons) and
    # the music's worker (its import of the player).
    local -A built=()
    local rel
    : >"$work/names.txt"
    while read -r rel; do
        case $rel in index.html | sw.js | manifest.webmanifest | music/worker.js) continue ;; esac
        name_by_content "$out" "$plain" "$rel" "$rel" "$work/names.txt"
    done < <(cd "$plain" && find . -type f ! -name '*.tmp' -printf '%P\n' | LC_ALL=C sort)
    local plainname file
    while read -r plainname file; do built[$plainname]=$file; done <"$work/names.txt"
    if [ -f "$plain/manifest.webmanifest" ]; then
        local manifest
        manifest=$(<"$plain/manifest.webmanifest") || exit 1
        for rel in icon-192.png icon-512.png; do
            [ -n "${built[$rel]:-}" ] && manifest=${manifest//\"src\": \"$rel\"/\"src\": \"${built[$rel]}\"}
        done
        printf '%s\n' "$manifest" >"$work/manifest.webmanifest" &&
            name_by_content "$out" "$work" manifest.webmanifest manifest.webmanifest "$work/names.txt"
        built[manifest.webmanifest]=$(tail -n1 "$work/names.txt" | cut -d' ' -f2)
    fi
    if [ -f "$plain/music/worker.js" ]; then
        # Its imports, whatever their form, are the strings './NAME' naming the
        # music's other modules; one left unnamed stops the build.
        local sedargs=() other
        for other in "$plain"/music/*.js; do
            other=$(basename "$other")
            [ "$other" = worker.js ] && continue
            sedargs+=(-e "s#(['\"])\\./${other//./\\.}\\1#\\1./$(basename "${built[music/$other]}")\\1#g")
        done
        mkdir -p "$work/music" && sed -E "${sedargs[@]}" "$plain/music/worker.js" >"$work/music/worker.js" || exit 1
        if grep -En "['\"]\\./[^'\"]*\\.js['\"]" "$work/music/worker.js" | grep -Ev "\\.[0-9a-f]{16}\\.js['\"]" >&2; then
            echo "music/worker.js imports a file the build does not name" >&2
            exit 1
        fi
        name_by_content "$out" "$work" music/worker.js music/worker.js "$work/names.txt"
        built[music/worker.js]=$(tail -n1 "$work/names.txt" | cut -d' ' -f2)
    fi

    local html
    html=$(<"$ROOT/browser/index.html") || exit 1
    # The import map, which the page also looks its other files up in
    # (page/fetch.js) and the offline worker keeps (scripts/stamp-site.sh), then
    # everything the page will fetch, asked for at once: each file would otherwise
    # wait for the one that names it (the music worker for its player, the code for its
    # loader, the pictures for their list), a round trip each on a slow network.
    # The icons and the web app's manifest are the browser's to fetch, when it
    # wants them: the page names them, but neither loads nor keeps them.
    local map='' preloads=''
    while read -r plainname file; do
        case $plainname in icon*.png | manifest.webmanifest) continue ;; esac
        map+="  \"./$plainname\": \"./$file\","$'\n'
    done <"$work/names.txt"
    map=${map%,$'\n'}
    preloads='<script type="importmap">'$'\n''{ "imports": {'$'\n'"$map"$'\n''} }'$'\n''</script>'$'\n'
    preloads+="<link rel=\"modulepreload\" href=\"${built[page/main.js]}\">"$'\n'
    # The music worker's own import: fetched with the page, it is at hand when
    # the worker asks for it.
    [ -n "${built[music/player.js]:-}" ] &&
        preloads+="<link rel=\"modulepreload\" href=\"${built[music/player.js]}\">"$'\n'
    [ -n "${built[zorvik.js]:-}" ] && preloads+="<link rel=\"preload\" href=\"${built[zorvik.js]}\" as=\"script\">"$'\n'
    for file in zorvik.wasm sfx/demo.xm music/music.wasm gfx/list.txt "$ROOT"/gfx/*.png; do
        [[ $file == /* ]] && file=gfx/$(basename "$file")
        [ -n "${built[$file]:-}" ] &&
            preloads+="<link rel=\"preload\" href=\"${built[$file]}\" as=\"fetch\" crossorigin=\"anonymous\">"$'\n'
    done
    html=${html//<!-- preloads -->/${preloads%$'\n'}}
    for file in icon.png icon-192.png manifest.webmanifest; do
        [ -n "${built[$file]:-}" ] && html=${html//href=\"$file\"/href=\"${built[$file]}\"}
    done
    [ -n "${built[page/main.js]:-}" ] && html=${html//src=\"page\/main.js\"/src=\"${built[page/main.js]}\"}
    if [ -n "$url" ]; then
        local base=${url%/}/
        html=${html//content=\"preview.png\"/content=\"${base}preview.png\"}
        html=${html//<meta property=\"og:site_name\"/<meta property=\"og:url\" content=\"${base}\">$'\n'<meta property=\"og:site_name\"}
    fi
    printf '%s\n' "$html" >"$work/index.html" && install_as "$work/index.html" "$out/index.html"
}

# Puts the file $2/$3 into the site $1 as $4 named by its content, unless it is
# there already (the same name is the same content), and adds "$4 built-name" to
# the list $5.
name_by_content() {
    local out=$1 from=$2 rel=$3 as=$4 list=$5 sum file
    sum=$(sha256sum <"$from/$rel" | cut -c1-16) || exit 1
    case ${as##*/} in
    *.*) file=${as%.*}.$sum.${as##*.} ;;
    *) file=$as.$sum ;;
    esac
    if [ ! -f "$out/$file" ]; then
        mkdir -p "$(dirname "$out/$file")" && cp "$from/$rel" "$out/$file.tmp" && install_as "$out/$file.tmp" "$out/$file"
    fi
    echo "$as $file" >>"$list"
}
