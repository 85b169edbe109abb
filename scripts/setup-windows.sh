# shellcheck shell=bash
# Sourced after setup.sh by scripts/windows and scripts/test: the MinGW-w64 cross toolchain,
# Qt for Windows built once per machine from Debian's source, the tool's Windows build and its
# zip and installer. Quiet unless something fails; the logs then say why.

TOVARO_WINDOWS_BUILD=${TOVARO_WINDOWS_BUILD:-$TOVARO_ROOT/build-windows}
TOVARO_CACHE=${TOVARO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovaro}
TOVARO_QT_JOBS=${TOVARO_QT_JOBS:-$TOVARO_JOBS}

# GCC's win32 thread model has no std::thread or std::mutex: only the posix variants will do.
TOVARO_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
    dpkg-dev xz-utils zip unzip nsis librsvg2-bin imagemagick
    # Authenticode signing, and the throwaway certificates its test makes.
    osslsigncode openssl
    wine64 wine fonts-wine fonts-wqy-microhei xvfb xdotool util-linux
)

TOVARO_QT_VERSION=5.15.8
# Shared DLLs; only what the tool and its tests use. The +dfsg source lacks wintab, sqlite and
# iaccessible2, hence the features turned off. Without ICU, Qt's own codecs provide GBK.
TOVARO_QT_CONFIGURE=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -release -shared -opensource -confirm-license -nomake examples -nomake tests
    -no-opengl -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc -no-sql-mysql -no-sql-psql
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion
    -no-dbus -no-icu -no-openssl -no-fontconfig
)

tovaro_windows_packages() {
    tovaro_install_packages "${TOVARO_WINDOWS_PACKAGES[@]}" || return 1
    local tool
    for tool in gcc g++; do
        if [ "$(readlink -f "/usr/bin/x86_64-w64-mingw32-$tool")" != \
            "/usr/bin/x86_64-w64-mingw32-$tool-posix" ]; then
            tovaro_as_root update-alternatives --quiet --set "x86_64-w64-mingw32-$tool" \
                "/usr/bin/x86_64-w64-mingw32-$tool-posix" || return 1
        fi
    done
}

# Sets TOVARO_QT_PREFIX to Qt for Windows, building it first if this machine has none for this
# version and configure line. The build tree goes again.
tovaro_windows_qt() {
    local key
    key=$(printf '%s\n' "$TOVARO_QT_VERSION" "${TOVARO_QT_CONFIGURE[@]}" \
        "$(x86_64-w64-mingw32-g++ -dumpfullversion)" | sha256sum | cut -c1-12)
    TOVARO_QT_PREFIX=$TOVARO_CACHE/qt-$TOVARO_QT_VERSION-win32-g++-$key
    export TOVARO_QT_PREFIX
    [ -f "$TOVARO_QT_PREFIX/.complete" ] && return 0

    mkdir -p "$TOVARO_CACHE"
    # Another build of this project on the machine may be building it right now. The one that
    # builds writes when it started, and where, into the lock file, and empties it when done.
    local lock_file=$TOVARO_CACHE/qt.lock status=0
    exec {lock}>>"$lock_file"
    tovaro_windows_qt_lock "$lock" "$lock_file" || return 1
    if [ ! -f "$TOVARO_QT_PREFIX/.complete" ]; then
        echo "$(date '+%F %T') (process $$, $TOVARO_ROOT)" >"$lock_file"
        tovaro_windows_qt_build || status=1
        : >"$lock_file"
    fi
    flock -u "$lock"
    return $status
}

# tovaro_windows_qt_lock FD LOCK_FILE: takes the lock on FD. A wait for another build says so,
# once, as soon as that build has written its start into LOCK_FILE.
tovaro_windows_qt_lock() {
    local fd=$1 file=$2 said="" status
    while :; do
        status=0
        flock -E 75 -w 1 "$fd" || status=$?
        [ "$status" -eq 75 ] || return "$status"
        if [ -z "$said" ] && [ -s "$file" ]; then
            echo "Waiting for another build of Qt for Windows, under way since $(cat "$file");" \
                "its log: $TOVARO_CACHE/qt-build.log"
            said=1
        fi
    done
}

# Measured: on 15 cores configure 16 s, make 113 s, install 7 s, about 3 min with the download;
# with 2 jobs 11 min. A line now and then says how far it has come.
TOVARO_PROGRESS_SECONDS=${TOVARO_PROGRESS_SECONDS:-60}
# How many files a build compiles, for this version and configure line.
TOVARO_QT_FILES=1400

tovaro_windows_qt_build() {
    echo "Building Qt $TOVARO_QT_VERSION for Windows into $TOVARO_QT_PREFIX (once per machine;" \
        "about 3 minutes on 15 cores, 11 on 2)"
    local scratch log started status=0
    scratch=$(mktemp -d "$TOVARO_CACHE/qt-build.XXXXXX")
    log=$TOVARO_CACHE/qt-build.log
    started=$(date +%s)
    rm -rf "$TOVARO_QT_PREFIX"
    tovaro_windows_qt_progress "$log" "$started" "$BASHPID" &
    local ticker=$!
    tovaro_quietly --tail 40 "$log" "Building Qt for Windows" \
        tovaro_windows_qt_steps "$scratch" || status=1
    kill "$ticker" 2>/dev/null || true
    wait "$ticker" 2>/dev/null || true
    rm -rf "$scratch"
    if [ $status -ne 0 ]; then
        rm -rf "$TOVARO_QT_PREFIX"
        return 1
    fi
    touch "$TOVARO_QT_PREFIX/.complete"
    echo "Qt for Windows built in $(($(date +%s) - started)) s ($(tail -n 1 "$log"))"
}

# tovaro_windows_qt_step WHAT: in the build's log, the step that begins.
tovaro_windows_qt_step() { echo "== $1"; }

# tovaro_windows_qt_progress LOG STARTED BUILDER: every TOVARO_PROGRESS_SECONDS, while the
# process BUILDER lives, one line on how far the build logging into LOG has come since STARTED
# (seconds since the epoch): its step, and while compiling how many files are done.
tovaro_windows_qt_progress() {
    local log=$1 started=$2 builder=$3 step files
    while sleep "$TOVARO_PROGRESS_SECONDS" >/dev/null 2>&1 &&
        kill -0 "$builder" 2>/dev/null; do
        step=$(sed -n 's/^== //p' "$log" | tail -n 1)
        if [ "$step" = compiling ]; then
            files=$(grep -cE '^(x86_64-w64-mingw32-)?(g\+\+|gcc) (.* )?-c ' "$log" || true)
            step+=" $files of about $TOVARO_QT_FILES files"
        fi
        echo "  Qt for Windows: ${step:-starting}, $((($(date +%s) - started) / 60)) min so far"
    done
}

# tovaro_windows_qt_steps SCRATCH: Debian's Qt source fetched, configured, built and installed
# in SCRATCH. Each step only after the one before worked: a caller's `if` turns set -e off.
tovaro_windows_qt_steps() (
    local scratch=$1
    cd "$scratch" || return 1
    # Debian's source package, through apt with a source list of our own: the machine's
    # mirror and keyring, nothing changed in /etc/apt.
    local mirror keyring
    mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    keyring=$(awk '/^Signed-By:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    mkdir -p apt/lists/partial apt/cache/archives/partial || return 1
    cat >apt/src.sources <<EOF
Types: deb-src
URIs: ${mirror:-http://deb.debian.org/debian}
Suites: bookworm
Components: main
Signed-By: ${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
EOF
    # Lists and cache of its own too, so that no root is needed for this.
    local apt_options=(-o "Dir::Etc::sourcelist=$scratch/apt/src.sources"
        -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$scratch/apt/lists"
        -o "Dir::Cache=$scratch/apt/cache")
    tovaro_windows_qt_step "fetching Debian's source"
    apt-get "${apt_options[@]}" update &&
        apt-get "${apt_options[@]}" source --download-only qtbase-opensource-src &&
        dpkg-source -x qtbase-opensource-src_*.dsc source &&
        mkdir build && cd build || return 1
    # MAKEFLAGS reaches the serial build of qmake inside configure too.
    local configure_started make_started install_started
    configure_started=$(date +%s)
    tovaro_windows_qt_step configuring
    MAKEFLAGS=-j$TOVARO_QT_JOBS ../source/configure -prefix "$TOVARO_QT_PREFIX" \
        "${TOVARO_QT_CONFIGURE[@]}" || return 1
    make_started=$(date +%s)
    tovaro_windows_qt_step compiling
    make -j"$TOVARO_QT_JOBS" || return 1
    install_started=$(date +%s)
    tovaro_windows_qt_step installing
    make install || return 1
    echo "configure $((make_started - configure_started)) s," \
        "make $((install_started - make_started)) s," \
        "install $(($(date +%s) - install_started)) s"
)

# tovaro_windows_build [TARGET...]: the tool and its Windows tests (or only TARGETs)
# cross-built into TOVARO_WINDOWS_BUILD.
tovaro_windows_build() {
    tovaro_windows_qt || return 1
    local dir=$TOVARO_WINDOWS_BUILD
    if [ ! -f "$dir/CMakeCache.txt" ] ||
        ! grep -qxF "TOVARO_QT_PREFIX:PATH=$TOVARO_QT_PREFIX" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
        mkdir -p "$dir"
        tovaro_quietly "$dir/configure.log" "Configuring the Windows build in $dir" \
            cmake -S "$TOVARO_ROOT" -B "$dir" -G "Unix Makefiles" \
            -DCMAKE_TOOLCHAIN_FILE="$TOVARO_ROOT/cmake/toolchain-mingw64.cmake" \
            -DTOVARO_QT_PREFIX:PATH="$TOVARO_QT_PREFIX" -DCMAKE_BUILD_TYPE=Release || return 1
    fi
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    tovaro_quietly "$dir/build.log" "The Windows build in $dir" \
        cmake --build "$dir" -j "$TOVARO_JOBS" "${targets[@]}"
}

# tovaro_windows_package [PFX [TIMESTAMP_URL]]: the zip and the installer, from the Windows
# build, signed with PFX (password in TOVARO_SIGN_PASSWORD) when one is given; prints their paths.
tovaro_windows_package() {
    # Set either way, so that nothing inherited signs an unsigned build.
    local -x TOVARO_SIGN_PFX=${1:-} TOVARO_SIGN_TIMESTAMP=${2:-}
    local dir=$TOVARO_WINDOWS_BUILD
    tovaro_quietly "$dir/package.log" "Windows packaging" \
        cmake --build "$dir" --target windows-package || return 1
    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
    echo "$dir/tovaro-cert-tool-$version-windows-x64.zip"
    echo "$dir/tovaro-cert-tool-$version-setup.exe"
}
