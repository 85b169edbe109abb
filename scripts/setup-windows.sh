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
# version and configure line. About 4 minutes on 15 cores; the build tree goes again.
tovaro_windows_qt() {
    local key
    key=$(printf '%s\n' "$TOVARO_QT_VERSION" "${TOVARO_QT_CONFIGURE[@]}" \
        "$(x86_64-w64-mingw32-g++ -dumpfullversion)" | sha256sum | cut -c1-12)
    TOVARO_QT_PREFIX=$TOVARO_CACHE/qt-$TOVARO_QT_VERSION-win32-g++-$key
    export TOVARO_QT_PREFIX
    [ -f "$TOVARO_QT_PREFIX/.complete" ] && return 0

    mkdir -p "$TOVARO_CACHE"
    # Another build of this project on the machine may be building it right now.
    exec {lock}>"$TOVARO_CACHE/qt.lock"
    flock "$lock"
    if [ ! -f "$TOVARO_QT_PREFIX/.complete" ]; then
        tovaro_windows_qt_build || { flock -u "$lock"; return 1; }
    fi
    flock -u "$lock"
}

tovaro_windows_qt_build() {
    echo "Building Qt $TOVARO_QT_VERSION for Windows into $TOVARO_QT_PREFIX (once per machine;" \
        "a few minutes)"
    local scratch log started
    scratch=$(mktemp -d "$TOVARO_CACHE/qt-build.XXXXXX")
    log=$TOVARO_CACHE/qt-build.log
    started=$(date +%s)
    rm -rf "$TOVARO_QT_PREFIX"
    if ! tovaro_quietly --tail 40 "$log" "Building Qt for Windows" \
        tovaro_windows_qt_steps "$scratch"; then
        rm -rf "$scratch" "$TOVARO_QT_PREFIX"
        return 1
    fi
    rm -rf "$scratch"
    touch "$TOVARO_QT_PREFIX/.complete"
    echo "Qt for Windows built in $(($(date +%s) - started)) s ($(tail -n 1 "$log"))"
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
    apt-get "${apt_options[@]}" update &&
        apt-get "${apt_options[@]}" source --download-only qtbase-opensource-src &&
        dpkg-source -x qtbase-opensource-src_*.dsc source &&
        mkdir build && cd build || return 1
    # MAKEFLAGS reaches the serial build of qmake inside configure too.
    local configure_started make_started install_started
    configure_started=$(date +%s)
    MAKEFLAGS=-j$TOVARO_QT_JOBS ../source/configure -prefix "$TOVARO_QT_PREFIX" \
        "${TOVARO_QT_CONFIGURE[@]}" || return 1
    make_started=$(date +%s)
    make -j"$TOVARO_QT_JOBS" || return 1
    install_started=$(date +%s)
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
